pragma Singleton
import QtQuick

// Opens the folder dialogs over the window of `overlay` (the caller's `Overlay.overlay`): the name dialog, the
// action sheet and the folder picker. Each is built when asked and destroyed once closed, so it always has the
// current theme and nothing of an earlier use stays behind.
QtObject {
    property var _components: ({})

    function _open(file, overlay, properties) {
        let component = _components[file]
        if (!component) {
            component = Qt.createComponent("qrc:/Quorlin/features/folders/qml/" + file)
            _components[file] = component
        }
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        properties.parent = overlay
        const popup = component.createObject(overlay, properties)
        if (popup) popup.closed.connect(() => Qt.callLater(() => popup.destroy()))
        return popup
    }

    // onResult(text) on Save; nothing on Cancel.
    function askName(overlay, title, initial, onResult) {
        const dialog = _open("FolderNameDialog.qml", overlay, {})
        if (dialog) dialog.ask(title, initial, onResult)
        return dialog
    }
    // entries: [{key, text, destructive}]; onChosen(key) for every entry but "cancel".
    function showActions(overlay, title, entries, onChosen) {
        const sheet = _open("FolderActionSheet.qml", overlay, { "title": title, "entries": entries })
        if (sheet) {
            sheet.chosen.connect(key => { if (key !== "cancel") onChosen(key) })
            sheet.open()
        }
        return sheet
    }
    // options: {mode: "move" | "link", disabledIds, currentIds, allowRoot}; onChosen(folderId or "" for the top
    // level); nothing when cancelled.
    function pick(overlay, options, onChosen) {
        const sheet = _open("FolderPickerSheet.qml", overlay, {
            "mode": options.mode || "move",
            "disabledIds": options.disabledIds || [],
            "currentIds": options.currentIds || [],
            "allowRoot": options.allowRoot === true
        })
        if (sheet) {
            sheet.chosen.connect(onChosen)
            sheet.open()
        }
        return sheet
    }
}
