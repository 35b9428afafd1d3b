import QtQuick
import Quorlin

// A round icon button that Tab reaches, with a focus ring; Enter, Return and Space press it.
Item {
    id: button
    property string icon
    property string accessibleName
    property real size: 40
    signal clicked()
    implicitWidth: size
    implicitHeight: size
    activeFocusOnTab: visible && enabled
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) button.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (button.enabled) button.clicked()
        }
    }
    Rectangle { anchors.fill: parent; radius: width / 2; color: Theme.accentFill; opacity: mouse.pressed ? 0.6 : 1 }
    Icon { anchors.centerIn: parent; name: button.icon; size: button.size * 0.6; color: Theme.accent }
    MouseArea { id: mouse; anchors.fill: parent; enabled: button.enabled; onClicked: button.clicked() }
    FocusRing { radius: width / 2 + 2 }
}
