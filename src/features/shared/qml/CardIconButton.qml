import QtQuick
import Quorlin

// A small icon action on a card (listening list, open, delete, a box's microphone): Tab reaches it, Enter or
// Return presses it, and it draws the focus ring while it has the focus. Space stays the record key.
Item {
    id: button
    property string icon
    property real iconSize: 18
    property color color: Theme.secondaryText
    property string accessibleName
    signal clicked()
    implicitWidth: 26
    implicitHeight: 26
    activeFocusOnTab: visible && enabled
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: button.color
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: button.clicked() }
    FocusRing { radius: 8 }
}
