import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The folder picker as a bottom sheet (at most 70% of the window high): a header with a back chevron inside a
// folder, the title and "Cancel"; the folders of the open level; "New Folder"; and the button that chooses the
// open folder (or the top level). Reports the choice through `chosen` (a folder id, or "" for the top level);
// closing it any other way chooses nothing.
Popup {
    id: sheet
    objectName: "folderPickerSheet"
    property alias mode: picker.mode
    property alias disabledIds: picker.disabledIds
    property alias currentIds: picker.currentIds
    property alias allowRoot: picker.allowRoot
    readonly property FolderPickerModel model: picker
    signal chosen(string folderId)

    FolderPickerModel {
        id: picker
        objectName: "folderPickerModel"
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
    }

    function choose() {
        if (!picker.buttonEnabled) return
        const id = picker.choice()
        close()
        chosen(id)
    }
    function askNewFolder() {
        FolderSheets.askName(Overlay.overlay, "New Folder", "", name => {
            if (name.trim().length > 0) picker.createFolder(name)
        })
    }

    modal: true
    focus: true
    readonly property real windowHeight: parent ? parent.height : 600
    readonly property real windowWidth: parent ? parent.width : 400
    width: Math.min(windowWidth, 560)
    x: (windowWidth - width) / 2
    height: Math.min(windowHeight * 0.7, column.implicitHeight + 24)
    y: windowHeight - height
    padding: 0
    background: Rectangle { color: Theme.surface; radius: 14 }
    onOpened: list.forceActiveFocus()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.bottomMargin: 12
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            ToolbarIconButton {
                objectName: "folderPickerBack"
                visible: !picker.atTop
                icon: "chevron_left"
                accessibleName: "Back"
                onClicked: picker.up()
            }
            Item { visible: picker.atTop; implicitWidth: 40 }
            StyledText {
                objectName: "folderPickerTitle"
                text: picker.title
                textStyle: Theme.headline
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "folderPickerCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        ListView {
            id: list
            objectName: "folderPickerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            clip: true
            model: picker
            keyNavigationEnabled: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            Keys.onReturnPressed: if (currentItem) currentItem.activate()
            Keys.onEnterPressed: if (currentItem) currentItem.activate()
            Keys.onRightPressed: if (currentItem) currentItem.activate()
            Keys.onLeftPressed: picker.up()
            delegate: Rectangle {
                id: pickerRow
                readonly property var row: model
                objectName: "folderPickerRow_" + row.folderId
                width: ListView.view.width
                implicitHeight: 48
                color: ListView.isCurrentItem && list.activeFocus ? Theme.accentFill : "transparent"
                opacity: row.disabled || row.current ? 0.45 : 1
                Accessible.role: Accessible.Button
                Accessible.name: row.name
                function activate() { picker.open(row.folderId) }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 12
                    spacing: 12
                    Icon { name: "folder"; size: 22; color: Theme.accent }
                    StyledText { text: pickerRow.row.name; elide: Text.ElideRight; Layout.fillWidth: true }
                    Icon {
                        objectName: "folderPickerCheck"
                        visible: pickerRow.row.current
                        name: "check"
                        size: 20
                        color: Theme.accent
                    }
                    Icon {
                        objectName: "folderPickerChevron"
                        visible: !pickerRow.row.current && !pickerRow.row.disabled
                        name: "chevron_right"
                        size: 20
                        color: Theme.tertiaryText
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: { list.currentIndex = index; pickerRow.activate() }
                }
            }
        }
        Rectangle {
            objectName: "folderPickerNewFolder"
            Layout.fillWidth: true
            implicitHeight: 48
            color: activeFocus ? Theme.accentFill : "transparent"
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "New Folder"
            Keys.onReturnPressed: sheet.askNewFolder()
            Keys.onEnterPressed: sheet.askNewFolder()
            Keys.onSpacePressed: sheet.askNewFolder()
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                spacing: 12
                Icon { name: "create_new_folder"; size: 22; color: Theme.accent }
                StyledText { text: "New Folder"; color: Theme.accent; Layout.fillWidth: true }
            }
            MouseArea { anchors.fill: parent; onClicked: sheet.askNewFolder() }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        Rectangle {
            objectName: "folderPickerChoose"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            implicitHeight: 44
            radius: 10
            enabled: picker.buttonEnabled
            color: enabled ? Theme.accent : Theme.raisedSurface
            border.width: activeFocus ? 2 : 0
            border.color: Theme.primaryText
            activeFocusOnTab: true
            readonly property string text: picker.buttonText
            Accessible.role: Accessible.Button
            Accessible.name: text
            Keys.onReturnPressed: sheet.choose()
            Keys.onEnterPressed: sheet.choose()
            Keys.onSpacePressed: sheet.choose()
            StyledText {
                anchors.centerIn: parent
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: picker.buttonText
                font.weight: Font.DemiBold
                color: parent.enabled ? "white" : Theme.tertiaryText
            }
            MouseArea { anchors.fill: parent; onClicked: sheet.choose() }
        }
    }
}
