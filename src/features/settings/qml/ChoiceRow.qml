import QtQuick
import QtQuick.Layouts
import Quorlin

// One of a few exclusive choices: a title, an optional second line, and a filled check circle when chosen.
// Tab reaches it; Enter, Return and Space choose it.
Item {
    id: row
    property string title
    property string subtitle
    property string icon
    property bool checked: false
    signal chosen()
    Layout.fillWidth: true
    implicitHeight: Math.max(48, texts.implicitHeight + 20)
    activeFocusOnTab: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: row.chosen()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            row.chosen()
        }
    }

    Rectangle { anchors.fill: parent; radius: 10; color: Theme.raisedSurface; visible: mouse.pressed }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: row.chosen() }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Icon { visible: row.icon.length > 0; name: row.icon; color: Theme.accent }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            StyledText { Layout.fillWidth: true; text: row.title; wrapMode: Text.WordWrap; elide: Text.ElideNone }
            StyledText {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
        Icon {
            objectName: "choiceMark"
            name: row.checked ? "check_circle" : "radio_button_unchecked"
            color: row.checked ? Theme.accent : Theme.tertiaryText
        }
    }
    FocusRing { outset: -1; radius: 10 }
}
