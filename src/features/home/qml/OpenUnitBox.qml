import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The box of the meeting or task being captured: badge, start stamp and running duration, its text in a
// field the user may type into (the engine then only appends its new words), the draft of the streaming
// engines, and a microphone button that switches between dictating into it and listening for commands.
Rectangle {
    id: box
    property var unit: ({})
    property HomeScreenModel home: null
    property QtObject recording: null
    readonly property var side: recording ? recording.sideStates : null
    readonly property var units: recording ? recording.units : null
    readonly property bool commandListening: side ? side.commandListening : false
    readonly property bool isMeeting: unit.type === "meeting"
    objectName: "openUnitBox_" + unit.unitId
    radius: 12
    color: Theme.surface
    border.width: 1.5
    border.color: isMeeting ? Theme.warning : Theme.success
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            UnitBadge { type: box.unit.type || "meeting" }
            StyledText {
                Layout.fillWidth: true
                text: (box.unit.stamp || "") + " · "
                      + HomeText.duration(box.home && box.unit.startedAt ? box.home.now - box.unit.startedAt : 0)
                textStyle: Theme.footnote
                color: Theme.secondaryText
            }
            Item {
                objectName: "openUnitMic"
                implicitWidth: 30
                implicitHeight: 30
                Accessible.role: Accessible.Button
                Accessible.name: box.commandListening ? "Dictate into this" : "Listen for commands"
                Icon {
                    anchors.centerIn: parent
                    name: box.commandListening ? "mic_off" : "mic"
                    color: box.commandListening ? Theme.secondaryText : Theme.accent
                }
                MouseArea { anchors.fill: parent; onClicked: if (box.recording) box.recording.toggleDictationCapture() }
            }
        }
        NoteField {
            id: field
            objectName: "openUnitField"
            Layout.fillWidth: true
            padding: 0
            leftPadding: 0
            rightPadding: 0
            background: null
            wrapMode: TextEdit.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body.size
            property string fromUnit: box.unit.text || ""
            Component.onCompleted: text = fromUnit
            onFromUnitChanged: {
                if (text === fromUnit) return
                const atEnd = cursorPosition === length
                const keep = cursorPosition
                text = fromUnit
                cursorPosition = atEnd ? length : Math.min(keep, length)
            }
            onTextChanged: {
                if (!activeFocus || !box.units || text === fromUnit) return
                if (box.isMeeting) box.units.typeIntoOpenMeeting(text)
                else box.units.typeIntoOpenTask(text)
            }
        }
        StyledText {
            objectName: "openUnitDraft"
            visible: !box.commandListening && text.length > 0
            Layout.fillWidth: true
            text: box.side ? box.side.realtimeDraft : ""
            wrapMode: Text.Wrap
            color: Theme.secondaryText
        }
        StyledText {
            Layout.fillWidth: true
            text: "→ " + (box.isMeeting ? "Meetings" : (box.home ? box.home.tasksDestination : "Tasks"))
            textStyle: Theme.footnote
            color: Theme.secondaryText
        }
    }
}
