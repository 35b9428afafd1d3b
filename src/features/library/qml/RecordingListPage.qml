import QtQuick
import Quorlin

// What the Files, Notes, Meetings and project pages share: their list model, the order button, the recording
// menu with the move-to sheet, and the delete confirmation of the menu.
ScreenPage {
    id: page
    property alias list: recordings
    property alias projects: projectList
    property alias listScreen: recordings.screen
    property alias projectId: recordings.projectId
    property alias body: holder.data
    property alias search: searchBar
    navBar.trailing: [
        LibrarySortButton { list: recordings }
    ]

    LibraryRecordingsModel {
        id: recordings
        objectName: "libraryRecordings"
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
    }
    // The projects (with their counts, a query over the whole library) are read once the page needs them: for
    // the row menu's move sheet, or a project page's title. The list's first page does not wait behind them.
    property bool projectsNeeded: false
    ProjectListModel {
        id: projectList
        objectName: "libraryProjects"
        library: page.projectsNeeded ? App.library : null
        onMessage: text => Shell.showSnackbar(text)
    }

    function openMenu(recordingId, title, projectId, from) {
        page.projectsNeeded = true
        menu.openFor(recordingId, title, projectId, from)
    }
    function askDelete(recordingId) {
        Shell.confirmDelete("It moves to the Trash — restorable for 30 days.", "Delete this recording?", "Delete",
                            ok => { if (ok) recordings.moveToTrash(recordingId) })
    }

    LibrarySearch {
        id: searchBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        screen: recordings.screen
        projectId: recordings.projectId
        projects: projectList
        listItem: searchBar.active ? searchList.view : holder
    }
    Item {
        id: holder
        anchors.top: searchBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !searchBar.active
    }
    LibrarySearchResults {
        id: searchList
        anchors.fill: holder
        visible: searchBar.active
        results: searchBar.results
        field: searchBar.fieldItem
    }

    RecordingActionSheet {
        id: menu
        onMoveRequested: (recordingId, projectId) => moveTo.openFor(recordingId, projectId, menu.returnFocus)
        onDeleteRequested: recordingId => page.askDelete(recordingId)
    }
    MoveToSheet {
        id: moveTo
        projects: projectList
        onChosen: (recordingId, projectId) => recordings.moveToProject(recordingId, projectId)
    }
}
