import QtQuick
import Quorlin

// One project's recordings, newest first, each with its length and date and a menu to move or delete it.
RecordingListPage {
    id: screen
    objectName: "projectDetailScreen"
    listScreen: "project"
    projectsNeeded: true
    projectId: params.id || ""
    readonly property string projectName: { projects.revision; return projects.nameOf(screen.projectId) }
    readonly property bool projectGone: !projects.loading && projects.error.length === 0 && projectName.length === 0
    navBar.title: projectName.length > 0 ? projectName : "Project"

    body: [
        LibraryRecordingList {
            anchors.fill: parent
            visible: !screen.projectGone
            namePrefix: "project"
            list: screen.list
            emptyIcon: "graphic_eq"
            emptyTitle: "No recordings in this project yet"
            rowMenu: true
            onMenuRequested: (recordingId, title, projectId, from) => screen.openMenu(recordingId, title, projectId, from)
        },
        StyledText {
            objectName: "projectGone"
            visible: screen.projectGone
            anchors.centerIn: parent
            width: parent.width - 48
            text: "This project no longer exists."
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    ]
}
