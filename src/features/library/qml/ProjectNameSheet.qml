import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The new-project and rename sheets: "Cancel", the heading, the confirm button ("Create" or "Save") and one
// field. Confirming (or Enter in the field) hands the trimmed name on only when it is not blank and, for a
// rename, differs from the current name; otherwise a rename just closes and a new project waits for a name.
Dialog {
    id: sheet
    objectName: "projectNameSheet"
    property string confirmLabel: "Create"
    property string currentName
    property bool renaming: false
    property Item returnFocus: null
    property var _onResult: null
    readonly property string trimmed: field.text.trim()

    function ask(heading, confirm, current, from, onResult) {
        title = heading
        confirmLabel = confirm
        currentName = current
        renaming = current.length > 0
        field.text = current
        returnFocus = from || null
        _onResult = onResult
        open()
    }
    function confirm() {
        if (trimmed.length === 0 && !renaming) return
        const cb = _onResult
        const name = trimmed
        _onResult = null
        close()
        if (cb && name.length > 0 && name !== currentName) cb(name)
    }

    parent: Overlay.overlay
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(360, (parent ? parent.width : 360) - 32)
    focus: true
    onOpened: { field.forceActiveFocus(Qt.TabFocusReason); field.selectAll() }
    onClosed: { _onResult = null; if (returnFocus) returnFocus.forceActiveFocus(Qt.OtherFocusReason) }
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: RowLayout {
        spacing: 0
        FocusButton {
            objectName: "projectNameCancel"
            text: "Cancel"
            onClicked: sheet.close()
        }
        StyledText {
            Layout.fillWidth: true
            text: sheet.title
            textStyle: Theme.headline
            horizontalAlignment: Text.AlignHCenter
            topPadding: 14
            bottomPadding: 14
        }
        FocusButton {
            objectName: "projectNameConfirm"
            text: sheet.confirmLabel
            enabled: sheet.trimmed.length > 0
            onClicked: sheet.confirm()
        }
    }
    contentItem: TextField {
        id: field
        objectName: "projectNameField"
        placeholderText: "Project name"
        maximumLength: 120
        color: Theme.primaryText
        placeholderTextColor: Theme.tertiaryText
        font.family: Theme.fontFamily
        inputMethodHints: Qt.ImhNoPredictiveText
        Accessible.name: "Project name"
        onAccepted: sheet.confirm()
        background: Rectangle {
            implicitHeight: 40
            radius: 8
            color: Theme.background
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.accent : Theme.separator
        }
    }
}
