import QtQuick
import QtQuick.Layouts
import Quorlin

// The folder part of the navigation: a "Folders" header with the new-folder button, one row per root folder
// and the Trash row. Rows accept a dragged recording (Drag.keys ["quorlin/recording"], `recordingId` on the
// drag source). The name prompt is built only when it is first needed.
ColumnLayout {
    id: section
    objectName: "folderSection"
    property string location
    signal navigate(string path)
    spacing: 2

    // Fetched after the first frame: it opens the library database.
    property var model: null
    Component.onCompleted: Qt.callLater(() => section.model = App.folderSection)
    readonly property bool dragging: model ? model.draggingRecording : false

    function recordingIdOf(drop) {
        if (drop.source && drop.source.recordingId !== undefined) return String(drop.source.recordingId)
        return drop.hasText ? drop.text : ""
    }

    Connections {
        target: section.model
        function onMessage(text) { Shell.showSnackbar(text) }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 14
        StyledText {
            objectName: "folderSectionHeader"
            text: "Folders"
            textStyle: Theme.footnote
            color: Theme.secondaryText
            Layout.leftMargin: 12
            Layout.fillWidth: true
        }
        ToolbarIconButton {
            objectName: "newFolderButton"
            glyph: "+"
            accessibleName: "New folder"
            implicitHeight: 30
            onClicked: namePrompt.ask()
        }
    }

    Repeater {
        model: section.model ? section.model.folders : []
        NavRow {
            id: folderRow
            objectName: "folderRow_" + modelData.id
            Layout.fillWidth: true
            label: modelData.name
            icon: "\u25AB"
            count: modelData.count
            active: Navigation.isActive("/folders/" + modelData.id, section.location)
            dropTarget: section.dragging
            dropHovered: folderDrop.containsDrag
            trailing: [
                Row {
                    spacing: 2
                    StyledText {
                        objectName: "folderChevron"
                        visible: modelData.hasSubfolders
                        text: "\u203A"
                        textStyle: Theme.body
                        color: Theme.tertiaryText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Item { width: 28; height: 28 } // room for the listen toggle, which sits above the row's tap area
                }
            ]
            onTapped: section.navigate("/folders/" + modelData.id)
            Item {
                objectName: "folderListenToggle"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 28; height: 28
                Accessible.role: Accessible.CheckBox
                Accessible.name: "Listen to " + modelData.name
                Accessible.checked: modelData.listening
                StyledText {
                    anchors.centerIn: parent
                    text: "\u266B"
                    textStyle: Theme.subhead
                    color: modelData.listening ? Theme.accent : Theme.tertiaryText
                }
                MouseArea { anchors.fill: parent; onClicked: section.model.toggleListen(modelData.id) }
            }
            DropArea {
                id: folderDrop
                anchors.fill: parent
                keys: ["quorlin/recording", "text/plain"]
                onDropped: drop => {
                    section.model.dropOnFolder(modelData.id, section.recordingIdOf(drop))
                    drop.accept()
                }
            }
        }
    }

    NavRow {
        objectName: "trashRow"
        Layout.fillWidth: true
        label: "Trash"
        icon: "\u2327"
        count: section.model && section.model.trashCount > 0 ? section.model.trashCount : -1
        active: Navigation.isActive("/trash", section.location)
        dropTarget: section.dragging
        dropHovered: trashDrop.containsDrag
        onTapped: section.navigate("/trash")
        DropArea {
            id: trashDrop
            anchors.fill: parent
            keys: ["quorlin/recording", "text/plain"]
            onDropped: drop => {
                section.model.dropOnTrash(section.recordingIdOf(drop))
                drop.accept()
            }
        }
    }

    Loader {
        id: namePrompt
        active: false
        source: "qrc:/Quorlin/features/folders/qml/FolderNameDialog.qml"
        function ask() {
            active = true
            item.ask("New Folder", "New Folder", function(name) { section.model.createRootFolder(name) })
        }
    }
}
