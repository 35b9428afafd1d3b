import QtQuick
import Quorlin

// "/files/:id" and "/projects/:id/files/:fileId": one recording's detail page.
ScreenPage {
    id: screen
    objectName: "recordingDetailScreen"
    readonly property string recordingId: params.fileId !== undefined ? params.fileId : (params.id || "")

    // Back without history goes to the list the path names: "/projects/p1/files/r1" to "/projects/p1",
    // "/files/r1" to "/files".
    function leave() {
        if (App.router.canGoBack) {
            App.router.back()
            return
        }
        const path = App.router.location.split("?")[0]
        const cut = path.lastIndexOf("/files/")
        const parent = cut > 0 ? path.substring(0, cut) : ""
        App.router.go(parent.length > 0 ? parent : "/files")
    }

    RecordingDetailPage {
        id: detailPage
        anchors.fill: parent
        focus: true
        recordingId: screen.recordingId
        onRecordingLeft: screen.leave()
    }
}
