import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Projects: every project with its number of recordings (the default one first), "+" to create one, and a
// menu per project to rename or delete it (its recordings then go to the default project).
ScreenPage {
    id: screen
    objectName: "projectsScreen"
    navBar.trailing: [
        LibraryIconButton {
            id: addButton
            objectName: "projectsAdd"
            icon: "add"
            accessibleName: "Create new project"
            onClicked: screen.askCreate(addButton)
        }
    ]

    ProjectListModel {
        id: projects
        objectName: "projectsModel"
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
    }

    function askCreate(from) {
        nameSheet.ask("New Project", "Create", "", from, name => projects.create(name))
    }
    function askRename(projectId, name, from) {
        nameSheet.ask("Rename", "Save", name, from, newName => projects.rename(projectId, newName))
    }
    function askDelete(projectId, name) {
        Shell.confirmDelete("All recordings inside will move to Inbox. This cannot be undone.",
                            "Delete '" + name + "'?", "Delete", ok => { if (ok) projects.remove(projectId) })
    }

    ListView {
        id: list
        objectName: "projectsList"
        anchors.fill: parent
        clip: true
        model: projects
        boundsBehavior: Flickable.DragOverBounds
        readonly property real sideMargin: width >= 600 ? 24 : 12
        topMargin: 12
        bottomMargin: 24
        spacing: 8
        delegate: Item {
            id: entry
            required property int index
            required property string projectId
            required property string name
            required property string subtitle
            required property bool linked
            required property string sheetMessage
            required property bool canDelete
            objectName: "projectRow_" + projectId
            width: ListView.view.width
            implicitHeight: row.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: name + ", " + subtitle
            Accessible.onPressAction: screen.openProject(projectId)
            onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    screen.openProject(entry.projectId)
                }
            }
            ListRow {
                id: row
                x: list.sideMargin
                width: parent.width - 2 * list.sideMargin
                radius: 12
                border.color: Theme.separator
                border.width: 1
                title: entry.name
                subtitle: entry.subtitle
                onTapped: screen.openProject(entry.projectId)
                leading: Item {
                    anchors.fill: parent
                    Icon { anchors.centerIn: parent; name: "folder"; color: Theme.accent }
                    Icon {
                        objectName: "projectCloudBadge"
                        visible: entry.linked
                        anchors.right: parent.right
                        anchors.bottom: parent.verticalCenter
                        anchors.bottomMargin: -14
                        name: "cloud"
                        size: 12
                        color: Theme.accent
                    }
                }
                trailing: LibraryIconButton {
                    id: more
                    objectName: "projectMore"
                    icon: "more_horiz"
                    accessibleName: "More actions for " + entry.name
                    onClicked: actions.openFor(entry.projectId, entry.name, entry.sheetMessage, entry.canDelete, more)
                }
            }
            FocusRing { anchors.fill: row; shown: entry.activeFocus; radius: 14 }
        }
    }
    function openProject(projectId) { App.router.push("/projects/" + projectId) }

    ColumnLayout {
        objectName: "projectsEmpty"
        visible: !projects.loading && projects.error.length === 0 && projects.count === 0
        anchors.centerIn: parent
        spacing: 12
        Icon { name: "folder"; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText { text: "No projects yet"; color: Theme.secondaryText; Layout.alignment: Qt.AlignHCenter }
    }
    BusyIndicator { objectName: "projectsLoading"; anchors.centerIn: parent; running: projects.loading; visible: running }
    StyledText {
        objectName: "projectsError"
        visible: projects.error.length > 0
        anchors.centerIn: parent
        width: parent.width - 48
        text: projects.error
        color: Theme.destructive
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    ProjectActionSheet {
        id: actions
        onRenameRequested: (projectId, name) => screen.askRename(projectId, name, actions.returnFocus)
        onDeleteRequested: (projectId, name) => screen.askDelete(projectId, name)
    }
    ProjectNameSheet { id: nameSheet }
}
