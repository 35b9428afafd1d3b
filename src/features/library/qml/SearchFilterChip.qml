import QtQuick
import Quorlin

// One filter of the search field: a rounded label, filled while it applies; Tab reaches it and Enter, Return
// or Space presses it. `menu` adds a drop-down mark.
Rectangle {
    id: chip
    property string text
    property bool checked: false
    property bool menu: false
    signal clicked()
    implicitWidth: label.implicitWidth + (menu ? 40 : 24)
    implicitHeight: 32
    radius: 16
    color: checked ? Theme.accentFill : "transparent"
    border.color: checked ? Theme.accent : Theme.separator
    border.width: 1
    activeFocusOnTab: visible
    Accessible.role: menu ? Accessible.ComboBox : Accessible.Button
    Accessible.name: text
    Accessible.checkable: !menu
    Accessible.checked: checked
    Accessible.onPressAction: chip.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            chip.clicked()
        }
    }
    StyledText {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        x: 12
        text: chip.text
        color: chip.checked ? Theme.accent : Theme.primaryText
        textStyle: Theme.footnote
    }
    Icon {
        visible: chip.menu
        name: "arrow_drop_down"
        size: 20
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 6
        color: label.color
    }
    MouseArea { anchors.fill: parent; onClicked: chip.clicked() }
    FocusRing { anchors.fill: parent; shown: chip.activeFocus; radius: 16 }
}
