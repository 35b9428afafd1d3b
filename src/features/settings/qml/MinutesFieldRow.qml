import QtQuick
import QtQuick.Layouts
import Quorlin

// A number of minutes: the title, a small decimal field and "minutes", with the explanation below. The field
// shows `value` and hands its text over when Enter is pressed or it loses the focus (`submitted`); the owner
// then calls `show` with the stored value after every submit, so a text that is not a number comes back as
// the stored value.
Item {
    id: row
    property string title
    property string help
    property string value
    property string placeholder: "0"
    signal submitted(string text)
    function show(text) { field.text = text }
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 16
    onValueChanged: field.text = value

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 12
            spacing: 8
            StyledText { Layout.fillWidth: true; text: row.title; wrapMode: Text.WordWrap; elide: Text.ElideNone }
            SettingsTextField {
                id: field
                objectName: "minutesField"
                Layout.preferredWidth: 76
                horizontalAlignment: TextInput.AlignRight
                placeholderText: row.placeholder
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                accessibleName: row.title + " (minutes)"
                Component.onCompleted: text = row.value
                onEditingFinished: row.submitted(text)
            }
            StyledText { text: "minutes"; color: Theme.secondaryText }
        }
        StyledText {
            visible: row.help.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: row.help
            textStyle: Theme.footnote
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
