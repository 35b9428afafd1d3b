import QtQuick
import Quorlin

// A 40-pixel icon button that Tab reaches (focus ring; Enter, Return and Space press it).
Item {
    id: button
    property string icon
    property string accessibleName
    property color color: Theme.accent
    signal clicked()
    implicitWidth: 40
    implicitHeight: 40
    activeFocusOnTab: visible && enabled
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            button.clicked()
        }
    }
    Icon {
        anchors.centerIn: parent
        name: button.icon
        color: button.color
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: button.clicked() }
    FocusRing { radius: 20 }
}
