import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The top-level folders, in the sidebar's order, each with what it holds, its listen toggle and its menu. The
// trailing button makes a new folder.
ScreenPage {
    id: screen
    objectName: "foldersScreen"
    navBar.trailing: [
        ToolbarIconButton {
            objectName: "foldersNewButton"
            icon: "create_new_folder"
            accessibleName: "New Folder"
            onClicked: menu.newFolder("")
        }
    ]

    FolderListModel {
        id: folders
        objectName: "folderListModel"
        library: App.library
    }
    FolderMenu { id: menu }

    ListView {
        id: list
        objectName: "foldersList"
        anchors.fill: parent
        clip: true
        model: folders
        keyNavigationEnabled: true
        boundsBehavior: Flickable.DragOverBounds
        readonly property real sideMargin: width >= 600 ? 24 : 0
        topMargin: width >= 600 ? 16 : 0
        delegate: FolderListItem {
            readonly property var row: model
            objectName: "foldersRow_" + row.folderId
            x: list.sideMargin
            width: ListView.view.width - 2 * list.sideMargin
            folderId: row.folderId
            name: row.name
            total: row.total
            description: row.description
            listening: row.listening
            onTapped: App.router.push("/folders/" + folderId)
            onMenuRequested: menu.openFor(folderId, null)
            onListenToggled: menu.actions.toggleListen(folderId)
        }
    }

    ColumnLayout {
        objectName: "foldersEmpty"
        visible: !folders.loading && folders.error.length === 0 && folders.count === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        Icon { name: "folder"; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText {
            text: "No folders yet"
            textStyle: Theme.headline
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
        StyledText {
            text: "Folders organize recordings — one item can live in several folders at once."
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
    BusyIndicator { objectName: "foldersLoading"; anchors.centerIn: parent; running: folders.loading; visible: running }
    StyledText {
        objectName: "foldersError"
        visible: folders.error.length > 0
        anchors.centerIn: parent
        width: parent.width - 48
        text: folders.error
        color: Theme.destructive
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
}
