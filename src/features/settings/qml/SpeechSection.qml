import QtQuick
import QtQuick.Layouts
import Quorlin

// Speech to text: the engine (its sheet), the microphone (its picker) and the auto-meeting minutes.
SettingsSection {
    id: section
    objectName: "speechSection"
    title: "SPEECH-TO-TEXT"
    readonly property var side: App.recording ? App.recording.sideStates : null

    function openEngineSheet() { engineSheet.returnFocus = engineRow; engineSheet.show() }
    function openMicPicker() { micPicker.returnFocus = micRow; micPicker.open() }

    Component.onCompleted: {
        // Home's "choose another microphone" opens Settings with the picker showing.
        if (page && page.extra && page.extra.open === "microphone") Qt.callLater(openMicPicker)
    }

    SettingsRow {
        id: engineRow
        objectName: "engineRow"
        title: "Speech engine"
        value: section.settings && section.settings.stt ? section.settings.stt.engineLabel : ""
        onActivated: section.openEngineSheet()
    }
    SettingsRow {
        id: micRow
        objectName: "microphoneRow"
        title: "Microphone"
        subtitle: "Choose input"
        value: section.side && section.side.selectedInputDeviceId.length > 0
               ? section.side.selectedInputDeviceLabel : "System default"
        onActivated: section.openMicPicker()
    }
    MinutesFieldRow {
        id: autoMeetingRow
        objectName: "autoMeetingRow"
        title: "Auto-meeting after"
        placeholder: "0"
        value: section.settings ? section.settings.autoMeetingText : ""
        help: "A dictation running longer than this becomes a meeting automatically. 0 turns the auto-meeting off."
        onSubmitted: text => section.settings.submitAutoMeeting(text)
    }

    Connections {
        target: section.settings
        function onAutoMeetingTextChanged() { autoMeetingRow.show(section.settings.autoMeetingText) }
    }

    SttEngineSheet { id: engineSheet }
    MicPickerSheet { id: micPicker; sideStates: section.side }
}
