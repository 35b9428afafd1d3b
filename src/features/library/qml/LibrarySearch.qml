import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The search field of a library screen and its filters. Typing searches the titles and transcripts of the
// recordings the screen lists (the last word also finds longer words it begins; "quoted words" find that
// phrase); Ctrl+F focuses the field, Escape clears it and gives the focus back to the list, Down moves to the
// results. The filters narrow the search by kind (Files only), project (not on a project's page) and top-level
// folder (with its sub-folders). `results` is the SearchResultsModel; the page shows it while `active`.
ColumnLayout {
    id: root
    property alias results: searchModel
    property alias screen: searchModel.screen
    property alias projectId: searchModel.projectId
    property string folderId: ""       // a folder page searches that folder
    property string filterFolderId: "" // the folder filter elsewhere
    property var projects: null   // a ProjectListModel for the project filter
    property Item listItem: null  // where Escape and Down send the focus
    readonly property alias fieldItem: field
    readonly property bool active: searchModel.text.trim().length > 0
    readonly property bool showKinds: searchModel.screen === "files" || searchModel.screen === "folder"
    readonly property bool showProjects: searchModel.screen !== "project" && projects !== null && projects.count > 1
    readonly property bool showFolders: folderId.length === 0 && folders.count > 0
    readonly property real sideMargin: width >= 600 ? 24 : 12
    function focusField() { field.forceActiveFocus(); field.selectAll() }
    function clear() { field.text = ""; searchModel.kind = ""; searchModel.filterProjectId = ""; root.filterFolderId = "" }
    spacing: 6

    SearchResultsModel {
        id: searchModel
        objectName: "searchResults"
        library: App.library
        text: field.text
        folderId: root.folderId.length > 0 ? root.folderId : root.filterFolderId
    }
    FolderListModel { id: folders; library: App.library }

    Shortcut {
        sequences: [StandardKey.Find]
        enabled: root.visible
        context: Qt.WindowShortcut
        onActivated: root.focusField()
    }

    TextField {
        id: field
        objectName: "librarySearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.sideMargin
        Layout.rightMargin: root.sideMargin
        Layout.topMargin: 8
        placeholderText: "Search recordings"
        maximumLength: 10000
        color: Theme.primaryText
        placeholderTextColor: Theme.tertiaryText
        font.family: Theme.fontFamily
        inputMethodHints: Qt.ImhNoPredictiveText
        leftPadding: 36
        rightPadding: clearButton.visible ? 40 : 12
        selectByMouse: true
        Accessible.role: Accessible.EditableText
        Accessible.name: "Search recordings"
        Accessible.description: "Ctrl+F. Quote words to find a phrase."
        Keys.onEscapePressed: event => {
            event.accepted = true
            root.clear()
            if (root.listItem) root.listItem.forceActiveFocus()
            else field.focus = false
        }
        Keys.onDownPressed: event => {
            if (root.listItem) { event.accepted = true; root.listItem.forceActiveFocus() }
        }
        background: Rectangle {
            implicitHeight: 40
            radius: 10
            color: Theme.raisedSurface
            border.color: field.activeFocus ? Theme.accent : "transparent"
            border.width: 2
        }
        Icon {
            name: "search"
            size: 20
            color: Theme.secondaryText
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        FocusRing { radius: 10 }
        LibraryIconButton {
            id: clearButton
            objectName: "librarySearchClear"
            visible: field.text.length > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon: "close"
            color: Theme.secondaryText
            accessibleName: "Clear the search"
            onClicked: { root.clear(); field.forceActiveFocus() }
        }
    }

    Flow {
        id: filters
        objectName: "librarySearchFilters"
        visible: root.active && (root.showKinds || root.showProjects || root.showFolders)
        Layout.fillWidth: true
        Layout.leftMargin: root.sideMargin
        Layout.rightMargin: root.sideMargin
        spacing: 6
        Repeater {
            model: root.showKinds ? [["", "All"], ["notes", "Notes"], ["meetings", "Meetings"]] : []
            delegate: SearchFilterChip {
                required property var modelData
                objectName: "searchKind_" + (modelData[0] || "all")
                text: modelData[1]
                checked: searchModel.kind === modelData[0]
                onClicked: searchModel.kind = modelData[0]
            }
        }
        SearchFilterChip {
            id: projectChip
            objectName: "searchProject"
            visible: root.showProjects
            text: searchModel.filterProjectId.length > 0 && root.projects ? root.projects.nameOf(searchModel.filterProjectId) : "All projects"
            checked: searchModel.filterProjectId.length > 0
            menu: true
            onClicked: projectMenu.popup(projectChip, 0, projectChip.height)
        }
        SearchFilterChip {
            id: folderChip
            objectName: "searchFolder"
            visible: root.showFolders
            text: root.filterFolderId.length > 0 ? folderName : "Any folder"
            property string folderName: ""
            checked: root.filterFolderId.length > 0
            menu: true
            onClicked: folderMenu.popup(folderChip, 0, folderChip.height)
        }
    }

    Menu {
        id: projectMenu
        MenuItem { text: "All projects"; onTriggered: searchModel.filterProjectId = "" }
        Instantiator {
            model: root.projects
            delegate: MenuItem {
                required property string projectId
                required property string name
                text: name
                onTriggered: searchModel.filterProjectId = projectId
            }
            onObjectAdded: (index, object) => projectMenu.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => projectMenu.removeItem(object)
        }
    }
    Menu {
        id: folderMenu
        MenuItem { text: "Any folder"; onTriggered: root.filterFolderId = "" }
        Instantiator {
            model: folders
            delegate: MenuItem {
                required property string folderId
                required property string name
                text: name
                onTriggered: { folderChip.folderName = name; root.filterFolderId = folderId }
            }
            onObjectAdded: (index, object) => folderMenu.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => folderMenu.removeItem(object)
        }
    }
}
