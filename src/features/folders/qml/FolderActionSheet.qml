import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// An action sheet titled with a folder's name: one button per entry ({key, text, destructive}), "Cancel" last.
// Choosing closes it and reports the entry's key.
Dialog {
    id: sheet
    objectName: "folderActionSheet"
    property var entries: []
    signal chosen(string key)

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(340, (parent ? parent.width : 340) - 32)
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: StyledText {
        objectName: "folderActionSheetTitle"
        text: sheet.title
        textStyle: Theme.headline
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        topPadding: 18
        leftPadding: 16
        rightPadding: 16
    }
    contentItem: ColumnLayout {
        spacing: 0
        Repeater {
            model: sheet.entries
            TextButton {
                objectName: "folderAction_" + modelData.key
                text: modelData.text
                destructive: modelData.destructive === true
                Layout.fillWidth: true
                onClicked: {
                    const key = modelData.key
                    sheet.close()
                    sheet.chosen(key)
                }
            }
        }
    }
    onOpened: {
        const children = contentItem.children
        for (let i = 0; i < children.length; ++i)
            if (children[i].objectName.indexOf("folderAction_") === 0) { children[i].forceActiveFocus(); break }
    }
}
