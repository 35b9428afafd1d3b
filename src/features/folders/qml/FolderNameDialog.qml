import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Asks for a folder name: one field ("Name", at most 80 characters) prefilled with the initial text,
// "Cancel" and "Save". Save (or Enter in the field) hands the text to the callback; callers ignore blank names.
Dialog {
    id: dialog
    objectName: "folderNameDialog"
    property var _onResult: null

    function ask(heading, initial, onResult) {
        title = heading
        field.text = initial
        _onResult = onResult
        open()
        field.forceActiveFocus()
        field.selectAll()
    }
    function save() {
        const cb = _onResult
        _onResult = null
        close()
        if (cb) cb(field.text)
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: 320
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: StyledText {
        text: dialog.title
        textStyle: Theme.headline
        horizontalAlignment: Text.AlignHCenter
        topPadding: 18
    }
    contentItem: TextField {
        id: field
        objectName: "folderNameField"
        placeholderText: "Name"
        maximumLength: 80
        color: Theme.primaryText
        font.family: Theme.fontFamily
        onAccepted: dialog.save()
    }
    footer: RowLayout {
        spacing: 0
        TextButton {
            objectName: "folderNameCancel"
            text: "Cancel"
            Layout.fillWidth: true
            onClicked: { dialog._onResult = null; dialog.close() }
        }
        TextButton {
            objectName: "folderNameSave"
            text: "Save"
            Layout.fillWidth: true
            onClicked: dialog.save()
        }
    }
    onClosed: _onResult = null
}
