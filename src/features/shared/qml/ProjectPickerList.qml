import QtQuick
import QtQuick.Layouts
import Quorlin

// The rows of the project picker, shared by its dropdown and its sheet: every project (folder icon when
// local, cloud icon and page label when linked), the chosen one checked, "New Project" and "Manage projects",
// and in the sheet "Link cloud file…".
ColumnLayout {
    id: list
    property ProjectPickerModel projects
    property bool inSheet: false
    signal chose(string projectId)
    signal newProject()
    signal manage()
    signal linkCloudFile()
    signal moreOptions(string projectId, string name, string message, string action)
    spacing: 0

    // Gives the keyboard focus to the chosen project's row, else the first row.
    function focusChosen() {
        let first = null
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (!child.visible || !child.activeFocusOnTab) continue
            if (child.checked === true) { child.forceActiveFocus(Qt.TabFocusReason); return }
            if (!first) first = child
        }
        if (first) first.forceActiveFocus(Qt.TabFocusReason)
    }

    StyledText {
        objectName: "projectPickerEmpty"
        visible: list.projects && !list.projects.loading && list.projects.count === 0
        Layout.fillWidth: true
        Layout.margins: 16
        text: "No projects yet"
        color: Theme.secondaryText
    }
    Repeater {
        model: list.projects
        delegate: PickerRow {
            readonly property var row: model
            objectName: "projectRow_" + row.projectId
            icon: row.icon
            title: row.name
            subtitle: row.cloudLabel
            checked: row.selected
            onTapped: list.chose(row.projectId)
            trailing: ToolbarIconButton {
                objectName: "projectMore_" + row.projectId
                icon: "more_horiz"
                accessibleName: "More options"
                onClicked: list.moreOptions(row.projectId, row.name, row.actionMessage, row.actionLabel)
            }
        }
    }
    PickerRow {
        objectName: "projectNew"
        icon: "add"
        title: "New Project"
        onTapped: list.newProject()
    }
    PickerRow {
        objectName: "projectManage"
        icon: "tune"
        title: "Manage projects"
        onTapped: list.manage()
    }
    PickerRow {
        objectName: "projectLinkCloud"
        visible: list.inSheet
        icon: "cloud"
        title: "Link cloud file…"
        onTapped: list.linkCloudFile()
    }
}
