import QtQuick
import QtQuick.Layouts
import Quorlin

// Where the library lives on this computer, and the trash.
SettingsSection {
    id: section
    objectName: "storageSection"
    title: "STORAGE AND TRASH"

    Item {
        Layout.fillWidth: true
        implicitHeight: folderRow.implicitHeight + 20
        RowLayout {
            id: folderRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Icon { name: "folder"; color: Theme.accent }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StyledText { text: "Library folder" }
                StyledText {
                    objectName: "libraryFolder"
                    Layout.fillWidth: true
                    text: section.settings ? section.settings.libraryFolder : ""
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideNone
                }
                StyledText {
                    Layout.fillWidth: true
                    text: "Your notes, their audio and the library database. Audio is written here while you record."
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                }
            }
            FocusButton {
                objectName: "openLibraryFolder"
                text: "Open"
                accessibleName: "Open the library folder"
                onClicked: section.settings.openLibraryFolder()
            }
        }
    }
    SettingsRow {
        objectName: "trashRow"
        icon: "delete"
        title: "Trash"
        subtitle: "Deleted recordings stay here for 30 days, then they are removed for good."
        onActivated: App.router.push("/trash")
    }
}
