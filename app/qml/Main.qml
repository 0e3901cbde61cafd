// The home screen as drawn: a title bar, an empty body and the Run button.
// Every text, the icon and the press handling come from the home screen
// (`home`); this file only lays them out.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import zemb.app

ApplicationWindow {
    id: window

    required property string localeName
    required property HomeScreen home

    // 800x600 where the screen has room, and never more than the screen's
    // available area, so that the Run button starts on the screen at any
    // scale; the window then takes off the frame the window manager puts
    // around it (window.cpp). No smaller than the title bar with the button
    // below it.
    width: Math.min(800, Screen.desktopAvailableWidth)
    height: Math.min(600, Screen.desktopAvailableHeight)
    minimumWidth: runButton.width + 2 * runButton.anchors.margins
    minimumHeight: header.height + runButton.height + 2 * runButton.anchors.margins
    visible: true
    title: home.title
    locale: Qt.locale(localeName)

    // Light whatever the system or a style setting asks for: the theme and
    // every colour the window shows are pinned to Material's light values,
    // so that no environment variable or controls configuration file
    // (QT_QUICK_CONTROLS_MATERIAL_*, QT_QUICK_CONTROLS_CONF) changes them.
    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
    Material.background: "#FAFAFA"
    Material.foreground: "#DD000000"
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    header: ToolBar {
        objectName: "titleBar"
        // White on the blue bar, as Material's light theme draws it.
        Material.foreground: "#FFFFFF"
        // Elevation is drawn by a shader layer, which the software renderer
        // leaves out together with the bar beneath it.
        Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 4

        // The title as assistive technology reads it: the screen's heading,
        // text to read and not a place for the focus. The label itself stays
        // out of its tree, as Qt 6.4 calls every text item focusable.
        Item {
            anchors.fill: parent
            Accessible.role: Accessible.Heading
            Accessible.name: window.home.title

            Label {
                objectName: "title"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                text: window.home.title
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 20
                font.weight: Font.Medium
                Accessible.ignored: true
            }
        }
    }

    RoundButton {
        id: runButton
        objectName: "runButton"

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        padding: 16
        highlighted: true
        icon.source: window.home.icon
        // The keyboard's from the start, so that Space, Return and Enter
        // press the button at once; the ring waits for the keyboard.
        focus: true

        // A screen reader names the button as the tooltip does, and its
        // Press action (or a switch's, or a voice command's) runs as a
        // click does.
        Accessible.name: window.home.tooltip
        Accessible.onPressAction: window.home.run()
        onClicked: window.home.run()

        // Whether the keyboard brought the focus here or was used here
        // last: the focus ring shows then, and a press of the pointer hides
        // it.
        property bool keyboardFocus: false
        onVisualFocusChanged: if (visualFocus) keyboardFocus = true
        onActiveFocusChanged: if (!activeFocus) keyboardFocus = false
        PointHandler {
            onActiveChanged: if (active) runButton.keyboardFocus = false
        }

        // Space presses the button (Qt's own); Return and Enter as well.
        Keys.onPressed: event => {
            runButton.keyboardFocus = true;
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true;
                if (!event.isAutoRepeat) {
                    window.home.run();
                }
            }
        }

        ToolTip {
            objectName: "runTooltip"
            text: window.home.tooltip
            visible: runButton.hovered
        }

        // The keyboard focus: a dark ring with a gap of the background
        // around the button, shown only for focus by keyboard.
        // Material Blue 900 on the light background has a contrast of 8:1.
        Rectangle {
            objectName: "focusRing"
            anchors.centerIn: parent
            width: parent.width + 2 * (border.width + 2)
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: "#0D47A1"
            visible: runButton.activeFocus && runButton.keyboardFocus
        }

        // See the title bar: without this the software renderer draws no button.
        Binding {
            target: runButton.background.layer
            property: "enabled"
            value: false
            when: runButton.GraphicsInfo.api === GraphicsInfo.Software
        }
    }
}
