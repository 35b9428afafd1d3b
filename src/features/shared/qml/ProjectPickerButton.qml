import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Where dictated notes go: a button with the chosen project's name. On wide layouts it opens a dropdown
// under itself, on narrow ones a "Save to" sheet. Choosing a project selects it for new recordings.
// The cloud link flow is the caller's: `linkRequested` carries the project id ("" for a new link).
Item {
    id: control
    objectName: "projectPickerButton"
    property bool wide: true
    readonly property bool listOpen: dropdown.opened || sheet.opened
    signal linkRequested(string projectId)
    implicitWidth: 480
    implicitHeight: 48
    activeFocusOnTab: true
    Accessible.role: Accessible.ComboBox
    Accessible.name: "Save to project: " + projects.buttonLabel
    Accessible.onPressAction: control.listOpen ? control.closeList() : control.openList()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
                || event.key === Qt.Key_Down) {
            event.accepted = true
            control.openList()
        }
    }

    ProjectPickerModel {
        id: projects
        objectName: "projectPickerModel"
        app: App
        onMessage: text => Shell.showSnackbar(text)
    }

    function openList() {
        if (!wide) {
            sheet.returnFocus = control
            sheet.open()
            return
        }
        // Under the button when the list fits below it in the window, else above it.
        const bottom = control.mapToItem(null, 0, control.height).y
        const windowHeight = control.Window.window ? control.Window.window.height : bottom + dropdown.height + 14
        dropdown.y = bottom + 6 + dropdown.height <= windowHeight - 8 ? control.height + 6 : -dropdown.height - 6
        dropdown.open()
    }
    function closeList() { dropdown.close(); sheet.close() }
    function choose(projectId) { projects.select(projectId); closeList() }
    function askNewProject() {
        closeList()
        nameDialog.active = true
        nameDialog.item.ask("New Project", "", name => projects.createProject(name))
    }
    function manage() { closeList(); App.router.push("/projects") }
    function moreOptions(projectId, name, message, action) {
        actionSheet.projectId = projectId
        actionSheet.title = name
        actionSheet.message = message
        actionSheet.action = action
        actionSheet.open()
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.raisedSurface
        opacity: mouse.pressed ? 0.7 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: control.listOpen ? control.closeList() : control.openList() }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        spacing: 10
        Icon { name: "folder"; color: Theme.accent }
        StyledText {
            objectName: "projectPickerLabel"
            Layout.fillWidth: true
            text: projects.buttonLabel
        }
        Icon {
            name: "expand_more"
            rotation: control.listOpen ? 180 : 0
            Behavior on rotation { NumberAnimation { duration: 180 } }
        }
    }
    FocusRing { radius: 14 }

    Popup {
        id: dropdown
        objectName: "projectPickerDropdown"
        y: control.height + 6
        margins: 8 // never past the window's edges
        width: control.width > 0 ? control.width : 480
        height: Math.min(360, dropdownList.implicitHeight)
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        focus: true
        onOpened: dropdownList.focusChosen()
        onClosed: control.forceActiveFocus(Qt.OtherFocusReason)
        background: Rectangle { color: Theme.surface; radius: 12; border.color: Theme.separator }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 } }
        contentItem: Flickable {
            contentHeight: dropdownList.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ProjectPickerList {
                id: dropdownList
                width: parent.width
                projects: projects
                onChose: id => control.choose(id)
                onNewProject: control.askNewProject()
                onManage: control.manage()
                onMoreOptions: (id, name, message, action) => control.moreOptions(id, name, message, action)
            }
        }
    }

    HomeSheet {
        id: sheet
        objectName: "projectPickerSheet"
        title: "Save to"
        ProjectPickerList {
            Layout.fillWidth: true
            projects: projects
            inSheet: true
            onChose: id => control.choose(id)
            onNewProject: control.askNewProject()
            onManage: control.manage()
            onLinkCloudFile: { control.closeList(); control.linkRequested("") }
            onMoreOptions: (id, name, message, action) => control.moreOptions(id, name, message, action)
        }
    }

    // The project action sheet: the project's cloud state and the way to link or relink it.
    Dialog {
        id: actionSheet
        objectName: "projectActionSheet"
        property string projectId
        property string message
        property string action
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(320, (parent ? parent.width : 320) - 32)
        background: Rectangle { color: Theme.surface; radius: 14 }
        header: StyledText {
            text: actionSheet.title
            textStyle: Theme.headline
            horizontalAlignment: Text.AlignHCenter
            topPadding: 18
            leftPadding: 16
            rightPadding: 16
        }
        contentItem: ColumnLayout {
            spacing: 0
            StyledText {
                objectName: "projectActionMessage"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: actionSheet.message
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                horizontalAlignment: Text.AlignHCenter
            }
            TextButton {
                objectName: "projectActionLink"
                Layout.fillWidth: true
                text: actionSheet.action
                onClicked: { actionSheet.close(); control.closeList(); control.linkRequested(actionSheet.projectId) }
            }
            TextButton {
                Layout.fillWidth: true
                text: "Cancel"
                onClicked: actionSheet.close()
            }
        }
    }

    Loader {
        id: nameDialog
        active: false
        source: "qrc:/Quorlin/features/folders/qml/FolderNameDialog.qml"
    }
}
