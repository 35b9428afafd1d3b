import QtQuick
import QtQuick.Controls
import Quorlin

// A text button that Tab reaches, with a focus ring; Enter, Return and Space press it. `filled` draws it as a
// full-width accent button, otherwise it is borderless accent (or destructive) text. `busy` shows a spinner and
// keeps it from being pressed again.
Item {
    id: button
    property string text
    property string accessibleName: text
    property bool destructive: false
    property bool filled: false
    property bool busy: false
    property bool checked: false
    property int role: Accessible.Button
    signal clicked()
    readonly property bool usable: enabled && !busy
    implicitWidth: Math.max(44, label.implicitWidth + (filled ? 32 : 20))
    implicitHeight: filled ? 44 : 36
    activeFocusOnTab: enabled
    opacity: enabled ? 1 : 0.4
    Accessible.role: role
    Accessible.name: accessibleName
    Accessible.checkable: role === Accessible.RadioButton || role === Accessible.CheckBox
    Accessible.checked: checked
    Accessible.onPressAction: if (usable) button.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (button.usable) button.clicked()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: button.filled ? 10 : 8
        visible: button.filled || button.checked
        color: button.filled ? (button.destructive ? Theme.destructive : Theme.accent) : Theme.accentFill
        opacity: mouse.pressed ? 0.7 : 1
    }
    StyledText {
        id: label
        anchors.centerIn: parent
        visible: !button.busy
        text: button.text
        textStyle: Theme.body
        font.weight: button.filled || button.checked ? Font.DemiBold : Font.Normal
        color: button.filled ? "#FFFFFFFF" : button.destructive ? Theme.destructive : Theme.accent
        opacity: mouse.pressed && !button.filled ? 0.5 : 1
    }
    BusyIndicator {
        anchors.centerIn: parent
        height: parent.height - 8
        width: height
        running: button.busy
        visible: running
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: button.usable
        onClicked: button.clicked()
    }
    FocusRing { radius: button.filled ? 12 : 10 }
}
