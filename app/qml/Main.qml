// The home screen as drawn: a title bar, an empty body and the Run button.
// Every text, the icon and the press handling come from the home screen
// (`home`); this file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import zemb.app

ApplicationWindow {
    id: window

    required property string localeName
    required property HomeScreen home

    width: 800
    height: 600
    visible: true
    title: home.title
    locale: Qt.locale(localeName)

    // Light whatever the system or a style setting asks for.
    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    header: ToolBar {
        objectName: "titleBar"
        // Elevation is drawn by a shader layer, which the software renderer
        // leaves out together with the bar beneath it.
        Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 4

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

        // A screen reader names the button as the tooltip does.
        Accessible.name: window.home.tooltip
        onClicked: window.home.run()

        ToolTip {
            objectName: "runTooltip"
            text: window.home.tooltip
            visible: runButton.hovered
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
