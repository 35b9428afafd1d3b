import QtQuick
import QtQuick.Layouts
import Quorlin

// Where a recording goes: every project, the current one dimmed with a check mark and not choosable.
// Choosing another closes the sheet and reports it.
HomeSheet {
    id: sheet
    objectName: "moveToSheet"
    property var projects: null
    property string recordingId
    property string currentProjectId
    signal chosen(string recordingId, string projectId)
    title: "Move to"
    function openFor(id, projectId, from) {
        recordingId = id
        currentProjectId = projectId
        returnFocus = from || null
        open()
    }
    Repeater {
        model: sheet.projects
        delegate: PickerRow {
            required property string projectId
            required property string name
            objectName: "moveTo_" + projectId
            icon: "folder"
            title: name
            checked: projectId === sheet.currentProjectId
            enabled: !checked
            opacity: checked ? 0.5 : 1
            onTapped: {
                if (checked) return
                const id = sheet.recordingId
                sheet.close()
                sheet.chosen(id, projectId)
            }
        }
    }
}
