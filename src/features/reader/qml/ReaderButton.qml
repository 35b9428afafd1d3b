import QtQuick
import Quorlin

// A round transport button: an icon, highlighted (filled accent) for the main action. Tab reaches it; Enter,
// Return and Space press it; it is dimmed and does nothing while disabled.
Item {
    id: button
    property string icon
    property string accessibleName
    property bool highlighted: false
    property real diameter: highlighted ? 56 : 44
    signal clicked()
    implicitWidth: diameter
    implicitHeight: diameter
    opacity: enabled ? 1 : 0.35
    activeFocusOnTab: enabled && visible
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) button.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (button.enabled) button.clicked()
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.highlighted ? Theme.accent : Theme.raisedSurface
        opacity: mouse.pressed ? 0.7 : 1
    }
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.highlighted ? 32 : 26
        color: button.highlighted ? "white" : Theme.primaryText
    }
    MouseArea { id: mouse; anchors.fill: parent; enabled: button.enabled; onClicked: button.clicked() }
    FocusRing { radius: width / 2 }
}
