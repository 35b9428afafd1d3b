import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The menu of one project: titled with its name, with where it writes when it is linked; "Rename", "Delete"
// (not for the default project) and "Cancel".
Dialog {
    id: sheet
    objectName: "projectActions"
    property string projectId
    property string name
    property string message
    property bool canDelete: false
    property Item returnFocus: null
    signal renameRequested(string projectId, string name)
    signal deleteRequested(string projectId, string name)
    function openFor(id, projectName, text, deletable, from) {
        projectId = id
        name = projectName
        message = text
        canDelete = deletable
        returnFocus = from || null
        open()
    }
    parent: Overlay.overlay
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, (parent ? parent.width : 360) - 32)
    focus: true
    onOpened: renameButton.forceActiveFocus(Qt.TabFocusReason)
    onClosed: if (returnFocus) returnFocus.forceActiveFocus(Qt.OtherFocusReason)
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: ColumnLayout {
        spacing: 4
        StyledText {
            Layout.fillWidth: true
            text: sheet.name
            textStyle: Theme.headline
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            topPadding: 18
            leftPadding: 16
            rightPadding: 16
        }
        StyledText {
            objectName: "projectActionsMessage"
            Layout.fillWidth: true
            visible: sheet.message.length > 0
            text: sheet.message
            textStyle: Theme.footnote
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            leftPadding: 16
            rightPadding: 16
        }
    }
    contentItem: ColumnLayout {
        spacing: 0
        FocusButton {
            id: renameButton
            objectName: "projectRename"
            text: "Rename"
            Layout.fillWidth: true
            onClicked: { const id = sheet.projectId; const n = sheet.name; sheet.close(); sheet.renameRequested(id, n) }
        }
        FocusButton {
            objectName: "projectDelete"
            visible: sheet.canDelete
            text: "Delete"
            destructive: true
            Layout.fillWidth: true
            onClicked: { const id = sheet.projectId; const n = sheet.name; sheet.close(); sheet.deleteRequested(id, n) }
        }
        FocusButton {
            objectName: "projectActionsCancel"
            text: "Cancel"
            Layout.fillWidth: true
            onClicked: sheet.close()
        }
    }
}
