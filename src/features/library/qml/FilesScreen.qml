import QtQuick
import Quorlin

// Files: every recording but tasks, with its project, length and date, and a menu to move or delete it.
RecordingListPage {
    id: screen
    objectName: "filesScreen"
    listScreen: "files"
    body: LibraryRecordingList {
        anchors.fill: parent
        namePrefix: "files"
        list: screen.list
        emptyIcon: "graphic_eq"
        emptyTitle: "No recordings yet"
        rowMenu: true
        onMenuRequested: (recordingId, title, projectId, from) => screen.openMenu(recordingId, title, projectId, from)
    }
}
