import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The menu of one recording (Files, a project): titled with the recording's title, "Move to…", "Delete"
// (after asking) and "Cancel". It takes the keyboard focus while open and gives it back when it closes.
Dialog {
    id: sheet
    objectName: "recordingActions"
    property string recordingId
    property string projectId
    property Item returnFocus: null
    signal moveRequested(string recordingId, string projectId)
    signal deleteRequested(string recordingId)
    function openFor(id, heading, project, from) {
        recordingId = id
        projectId = project
        title = heading
        returnFocus = from || null
        open()
    }
    parent: Overlay.overlay
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, (parent ? parent.width : 360) - 32)
    focus: true
    onOpened: moveButton.forceActiveFocus(Qt.TabFocusReason)
    onClosed: if (returnFocus) returnFocus.forceActiveFocus(Qt.OtherFocusReason)
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: StyledText {
        text: sheet.title
        textStyle: Theme.headline
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        topPadding: 18
        leftPadding: 16
        rightPadding: 16
    }
    contentItem: ColumnLayout {
        spacing: 0
        FocusButton {
            id: moveButton
            objectName: "recordingMoveTo"
            text: "Move to…"
            Layout.fillWidth: true
            onClicked: { const id = sheet.recordingId; const p = sheet.projectId; sheet.close(); sheet.moveRequested(id, p) }
        }
        FocusButton {
            objectName: "recordingDelete"
            text: "Delete"
            destructive: true
            Layout.fillWidth: true
            onClicked: { const id = sheet.recordingId; sheet.close(); sheet.deleteRequested(id) }
        }
        FocusButton {
            objectName: "recordingActionsCancel"
            text: "Cancel"
            Layout.fillWidth: true
            onClicked: sheet.close()
        }
    }
}
