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

    // Keyboard: the box is one Tab stop; Enter goes into its text, Escape comes back to the box.
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: (isMeeting ? "Open meeting" : "Open task") + ", " + ((unit.text || "").trim().length > 0 ? unit.text.trim().slice(0, 120) : "empty")
    Accessible.onPressAction: box.enter()
    Keys.onReturnPressed: box.enter()
    Keys.onEnterPressed: box.enter()
    function enter() { field.forceActiveFocus(Qt.OtherFocusReason); field.cursorPosition = field.length }
    FocusRing { shown: box.activeFocus; radius: 14 }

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
            CardIconButton {
                objectName: "openUnitMic"
                implicitWidth: 30
                implicitHeight: 30
                iconSize: 22
                accessibleName: box.commandListening ? "Dictate into this" : "Listen for commands"
                icon: box.commandListening ? "mic_off" : "mic"
                color: box.commandListening ? Theme.secondaryText : Theme.accent
                onClicked: if (box.recording) box.recording.toggleDictationCapture()
            }
        }
        NoteField {
            id: field
            objectName: "openUnitField"
            activeFocusOnTab: false
            leaveTo: box
            Accessible.name: box.isMeeting ? "Text of the open meeting" : "Text of the open task"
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
