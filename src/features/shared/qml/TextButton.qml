import QtQuick
import Quorlin

// A borderless text button in the accent colour (or the destructive colour).
Item {
    id: button
    property string text
    property bool destructive: false
    signal clicked()
    implicitWidth: label.implicitWidth + 20
    implicitHeight: 36
    Accessible.role: Accessible.Button
    activeFocusOnTab: enabled && visible
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.name: text
    StyledText {
        id: label
        anchors.centerIn: parent
        text: button.text
        textStyle: Theme.body
        color: button.destructive ? Theme.destructive : Theme.accent
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: button.clicked() }
    // Keyboard focus ring.
    Rectangle {
        anchors.fill: parent
        visible: button.activeFocus
        color: "transparent"
        radius: 8
        border.width: 2
        border.color: Theme.accent
    }
}
