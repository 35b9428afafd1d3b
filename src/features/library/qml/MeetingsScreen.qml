import QtQuick
import Quorlin

// Meetings: recordings of kind meeting, and anything but dictation lasting two minutes or more.
RecordingListPage {
    id: screen
    objectName: "meetingsScreen"
    listScreen: "meetings"
    body: LibraryRecordingList {
        anchors.fill: parent
        namePrefix: "meetings"
        list: screen.list
        emptyIcon: "voicemail"
        emptyTitle: "No meetings yet"
        emptyText: "Anything longer than 2 minutes lands here."
        swipeToDelete: true
        draggable: true
        chevron: true
    }
}
