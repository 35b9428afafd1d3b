import QtQuick
import Quorlin

// Notes: every recording that is not a meeting (dictation, and anything else under two minutes).
RecordingListPage {
    id: screen
    objectName: "notesScreen"
    listScreen: "dictation"
    body: LibraryRecordingList {
        anchors.fill: parent
        namePrefix: "notes"
        list: screen.list
        emptyIcon: "voicemail"
        emptyTitle: "No dictation yet"
        emptyText: "Recordings under 2 minutes land here."
        swipeToDelete: true
        draggable: true
        chevron: true
    }
}
