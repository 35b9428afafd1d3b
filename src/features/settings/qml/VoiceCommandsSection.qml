import QtQuick
import QtQuick.Layouts
import Quorlin

// The spoken commands, closed until asked for.
SettingsSection {
    id: section
    objectName: "voiceCommandsSection"
    title: "VOICE COMMANDS"
    collapsible: true

    readonly property var commands: [
        { "phrase": "new note", "description": "Ends the note you’re in and starts a fresh one at the top. From Commands only, resumes dictation.",
          "also": "“next note”, “new/next dictation”, “resume dictation”, “resume dictating”" },
        { "phrase": "end note", "description": "Ends the note and switches to Commands only — speech is no longer written down until you resume.",
          "also": "“stop note”, “end/stop dictation”, “stop dictating”" },
        { "phrase": "new paragraph", "description": "Inserts a paragraph break (a blank line).",
          "also": "“next paragraph”, “press enter”" },
        { "phrase": "new line", "description": "Inserts a line break (no blank line).",
          "also": "“next line”, “press shift enter”" },
        { "phrase": "new task", "description": "Everything until “end task” becomes a task.",
          "also": "“next task”, “create task”, “create a task”" },
        { "phrase": "new meeting", "description": "Everything until “end meeting” is captured as a meeting.",
          "also": "“next meeting”" }
    ]

    SettingsHelp {
        Layout.topMargin: 12
        text: "Say these while recording. Commands work in every engine."
    }
    Repeater {
        model: section.commands
        delegate: Item {
            objectName: "voiceCommand_" + index
            Layout.fillWidth: true
            implicitHeight: entry.implicitHeight + 20
            Accessible.role: Accessible.StaticText
            Accessible.name: "“" + modelData.phrase + "”. " + modelData.description + " Also: " + modelData.also
            ColumnLayout {
                id: entry
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                StyledText { text: "“" + modelData.phrase + "”"; textStyle: Theme.headline }
                StyledText {
                    Layout.fillWidth: true
                    text: modelData.description
                    textStyle: Theme.subhead
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                }
                StyledText {
                    Layout.fillWidth: true
                    text: "Also: " + modelData.also
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                }
            }
        }
    }
}
