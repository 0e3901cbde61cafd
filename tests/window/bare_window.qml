// The baseline of the window's start-up (start_probe.cpp): a bare Material
// window with the same parts, a title bar with a label and a round button
// with an icon and a tooltip, and none of the program's own.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 800
    height: 600
    visible: true
    title: "ZEMB - patch QOR export covidscherm"
    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    header: ToolBar {
        Label {
            anchors.fill: parent
            anchors.leftMargin: 16
            text: "ZEMB - patch QOR export covidscherm"
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 20
        }
    }

    RoundButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        highlighted: true
        icon.source: "qrc:/zemb/app/icons/add.svg"
        ToolTip.text: "Run"
        ToolTip.visible: hovered
    }
}
