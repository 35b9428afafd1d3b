import QtQuick
import QtQuick.Controls
import Quorlin

// The folder menu, shared by the folder list and the folder page: `openFor(folderId, onDeleted)` shows the
// folder's actions (FolderActions.menuFor) as an action sheet and runs the chosen one, asking for a name, a
// target folder or a confirmation where the action needs one. `onDeleted` runs after the folder was deleted
// through the menu (the folder's own page leaves).
Item {
    id: menu
    readonly property FolderActions actions: folderActions

    FolderActions {
        id: folderActions
        objectName: "folderActions"
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
        onDeleted: folderId => {
            const cb = menu._onDeleted[folderId]
            delete menu._onDeleted[folderId]
            // After the notice has been handed to the snackbar: leaving may destroy this page.
            if (cb) Qt.callLater(cb)
        }
    }
    property var _onDeleted: ({})

    function openFor(folderId, onDeleted) {
        const entries = folderActions.menuFor(folderId)
        if (entries.length === 0) return
        FolderSheets.showActions(Overlay.overlay, folderActions.folderName(folderId), entries,
                                 key => run(key, folderId, onDeleted))
    }
    function newFolder(parentFolderId) {
        FolderSheets.askName(Overlay.overlay, parentFolderId ? "New Subfolder" : "New Folder", "", name => {
            if (name.trim().length > 0) folderActions.createFolder(name, parentFolderId || "")
        })
    }
    function run(key, folderId, onDeleted) {
        switch (key) {
        case "newSubfolder":
            newFolder(folderId)
            break
        case "rename":
            FolderSheets.askName(Overlay.overlay, "Rename Folder", folderActions.folderName(folderId), name => {
                if (name.trim().length > 0) folderActions.rename(folderId, name)
            })
            break
        case "moveUp": folderActions.moveUp(folderId); break
        case "moveDown": folderActions.moveDown(folderId); break
        case "fileInto":
            FolderSheets.pick(Overlay.overlay, { "mode": "link", "disabledIds": folderActions.subtreeIds(folderId) },
                              target => folderActions.fileInto(folderId, target))
            break
        case "moveTo":
            FolderSheets.pick(Overlay.overlay, {
                "mode": "move",
                "disabledIds": folderActions.subtreeIds(folderId),
                "allowRoot": folderActions.hasParent(folderId)
            }, target => folderActions.moveTo(folderId, target))
            break
        case "listen": folderActions.toggleListen(folderId); break
        case "sortNewest": folderActions.sortNewestFirst(folderId); break
        case "delete":
            Shell.confirmDelete(folderActions.deleteMessage(folderId), folderActions.deleteTitle(folderId), "Delete",
                                ok => {
                                    if (!ok) return
                                    if (onDeleted) menu._onDeleted[folderId] = onDeleted
                                    folderActions.deleteFolder(folderId)
                                })
            break
        }
    }
}
