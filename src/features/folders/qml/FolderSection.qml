import QtQuick
import QtQuick.Layouts
import Quorlin

// The folder part of the navigation: a "Folders" header with the new-folder button, one row per root folder
// and the Trash row. Rows accept only the app's own recording drags (Drag.keys ["quorlin/recording"] with a
// `recordingId` on the drag source); text dragged in from elsewhere is refused. The name prompt is built only
// when it is first needed.
ColumnLayout {
    id: section
    objectName: "folderSection"
    property string location
    signal navigate(string path)
    spacing: 2

    FolderSectionModel {
        id: folders
        objectName: "folderSectionModel"
        onMessage: text => Shell.showSnackbar(text)
    }
    // Handed over after the first frame: the library opens the database.
    Component.onCompleted: Qt.callLater(() => folders.library = App.library)
    readonly property bool dragging: folders.draggingRecording

    function recordingIdOf(drop) {
        return drop.source && drop.source.recordingId !== undefined ? String(drop.source.recordingId) : ""
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 14
        StyledText {
            objectName: "folderSectionHeader"
            text: "Folders"
            textStyle: Theme.footnote
            color: headerMouse.containsMouse || activeFocus ? Theme.accent : Theme.secondaryText
            Layout.leftMargin: 12
            Layout.fillWidth: true
            // The header opens the list of all top-level folders.
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: "All folders"
            Keys.onReturnPressed: section.navigate("/folders")
            Keys.onEnterPressed: section.navigate("/folders")
            FocusRing { outset: 0 }
            MouseArea {
                id: headerMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: section.navigate("/folders")
            }
        }
        ToolbarIconButton {
            objectName: "newFolderButton"
            icon: "add"
            iconSize: 22
            accessibleName: "New folder"
            implicitHeight: 30
            onClicked: namePrompt.ask()
        }
    }

    Repeater {
        model: folders
        NavRow {
            id: folderRow
            // The row's roles (folderId, name, count, hasSubfolders, listening).
            readonly property var row: model
            readonly property string folderId: row.folderId
            objectName: "folderRow_" + folderId
            Layout.fillWidth: true
            label: row.name
            icon: "folder"
            count: row.count
            active: Navigation.isActive("/folders/" + folderId, section.location)
            dropTarget: section.dragging
            dropHovered: folderDrop.containsDrag
            trailing: [
                Row {
                    spacing: 2
                    Icon {
                        objectName: "folderChevron"
                        visible: folderRow.row.hasSubfolders
                        name: "chevron_right"
                        size: 18
                        color: Theme.tertiaryText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Item { width: 28; height: 28 } // room for the listen toggle, which sits above the row's tap area
                }
            ]
            onTapped: section.navigate("/folders/" + folderId)
            Item {
                objectName: "folderListenToggle"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 28; height: 28
                Accessible.role: Accessible.CheckBox
                Accessible.name: "Listen to " + folderRow.row.name
                Accessible.checked: folderRow.row.listening
                Icon {
                    anchors.centerIn: parent
                    name: "headphones"
                    size: 18
                    color: folderRow.row.listening ? Theme.accent : Theme.tertiaryText
                }
                MouseArea { anchors.fill: parent; onClicked: folders.toggleListen(folderRow.folderId) }
            }
            DropArea {
                id: folderDrop
                objectName: "folderDrop"
                anchors.fill: parent
                keys: ["quorlin/recording"]
                onDropped: drop => {
                    const id = section.recordingIdOf(drop)
                    if (!id) return
                    drop.accept()
                    folders.dropOnFolder(folderRow.folderId, id)
                }
            }
        }
    }

    NavRow {
        objectName: "trashRow"
        Layout.fillWidth: true
        label: "Trash"
        icon: "delete"
        count: folders.trashCount > 0 ? folders.trashCount : -1
        active: Navigation.isActive("/trash", section.location)
        dropTarget: section.dragging
        dropHovered: trashDrop.containsDrag
        onTapped: section.navigate("/trash")
        DropArea {
            id: trashDrop
            objectName: "trashDrop"
            anchors.fill: parent
            keys: ["quorlin/recording"]
            onDropped: drop => {
                const id = section.recordingIdOf(drop)
                if (!id) return
                drop.accept()
                folders.dropOnTrash(id)
            }
        }
    }

    // Built when asked and dropped when closed: a popup keeps the palette it was built with, so a fresh one
    // always has the current theme.
    Loader {
        id: namePrompt
        active: false
        source: "qrc:/Quorlin/features/folders/qml/FolderNameDialog.qml"
        function ask() {
            active = true
            item.ask("New Folder", "New Folder", function(name) { folders.createRootFolder(name) })
        }
    }
    Connections {
        target: namePrompt.item
        function onClosed() { Qt.callLater(() => namePrompt.active = false) }
    }
}
