import QtQuick
import QtQuick.Layouts
import Quorlin

// Less-used settings, closed until asked for: where dictation lands, how Whisper recordings are segmented,
// recording at start-up, and the OpenAI key and model.
SettingsSection {
    id: section
    objectName: "advancedSection"
    title: "ADVANCED"
    collapsible: true
    readonly property var stt: settings ? settings.stt : null
    readonly property bool segmented: stt ? stt.oneNoteModeId !== "none" : true

    // Dictation destination.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        SubHeading { text: "DICTATION DESTINATION" }
        ProjectPickerButton {
            objectName: "settingsProjectPicker"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            wide: true
        }
        SettingsHelp { Layout.topMargin: 6; text: "Where dictation lands — a project in your library." }
    }

    // Recording segmentation (the Whisper engine).
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        SubHeading { text: "RECORDING SEGMENTATION" }
        RowLayout {
            objectName: "segmentationChoice"
            Layout.leftMargin: 16
            spacing: 4
            FocusButton {
                objectName: "segmentationCustom"
                text: "Custom"
                role: Accessible.RadioButton
                accessibleName: "Segmentation: custom interval"
                checked: section.segmented
                onClicked: section.settings.setSegmentation("custom")
            }
            FocusButton {
                objectName: "segmentationNone"
                text: "None"
                role: Accessible.RadioButton
                accessibleName: "Segmentation: none, one continuous recording"
                checked: !section.segmented
                onClicked: section.settings.setSegmentation("none")
            }
        }
        SettingsHelp {
            objectName: "segmentationHelp"
            Layout.topMargin: 6
            text: section.segmented ? "Transcribe live, on the interval you set — see text as you talk."
                                    : "One continuous compact recording (best for long sessions); auto-splits only at 3 hours."
        }
        MinutesFieldRow {
            id: segmentRow
            objectName: "segmentRow"
            visible: section.segmented
            title: "Segment every"
            placeholder: "1"
            value: section.settings ? section.settings.segmentText : ""
            help: section.settings ? section.settings.segmentHelp : ""
            onSubmitted: text => section.settings.submitSegment(text)
        }
    }

    SettingsSwitchRow {
        objectName: "autoRecordRow"
        title: "Start recording when the app opens"
        help: "Each start of Quorlin begins a recording after a 3-second countdown, which you can cancel."
        checked: section.stt ? section.stt.autoRecordOnOpen : false
        onToggled: on => section.settings.setAutoRecordOnOpen(on)
    }

    // The OpenAI key and the Whisper model.
    ColumnLayout {
        objectName: "openAiKeyGroup"
        Layout.fillWidth: true
        spacing: 6
        SubHeading { text: "WHISPER (OPENAI)" }
        RowLayout {
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 6
            StyledText { text: "OpenAI API key" }
            Icon {
                visible: keyStatus.text.length > 0
                name: "verified"
                size: 18
                color: Theme.success
            }
            StyledText {
                id: keyStatus
                objectName: "keyStatus"
                visible: text.length > 0
                text: section.settings ? section.settings.keyStatus : ""
                textStyle: Theme.footnote
                color: Theme.secondaryText
            }
        }
        SettingsTextField {
            id: keyField
            objectName: "openAiKeyField"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            echoMode: TextInput.Password
            monospace: true
            placeholderText: section.settings ? section.settings.keyPlaceholder : ""
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
            accessibleName: "OpenAI API key"
            onAccepted: section.saveKey()
        }
        SettingsHelp {
            objectName: "keyHelp"
            Layout.bottomMargin: 0
            text: section.settings ? section.settings.keyHelp : ""
        }
        StyledText {
            objectName: "keyStore"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: section.settings ? section.settings.keyStore : ""
            textStyle: Theme.footnote
            color: section.settings && section.settings.keyStoreIsFallback ? Theme.warning : Theme.secondaryText
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideNone
        }
        RowLayout {
            Layout.leftMargin: 8
            spacing: 4
            FocusButton { objectName: "saveKey"; text: "Save key"; onClicked: section.saveKey() }
            FocusButton {
                objectName: "removeKey"
                visible: section.stt ? section.stt.hasOpenAiKey : false
                text: "Remove"
                accessibleName: "Remove the OpenAI key"
                destructive: true
                onClicked: { keyField.text = ""; section.settings.removeOpenAiKey() }
            }
        }
        StyledText { Layout.leftMargin: 16; Layout.topMargin: 8; text: "Whisper model" }
        SettingsTextField {
            objectName: "whisperModelField"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            monospace: true
            placeholderText: "gpt-4o-transcribe"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            accessibleName: "Whisper model"
            Component.onCompleted: text = section.stt ? section.stt.whisperModel : ""
            onAccepted: section.settings.submitWhisperModel(text)
        }
        SettingsHelp {
            text: "“gpt-4o-transcribe” (most accurate) or “gpt-4o-mini-transcribe” (cheaper). “whisper-1” also works. Press Enter to save."
        }
    }

    Connections {
        target: section.settings
        function onSegmentTextChanged() { segmentRow.show(section.settings.segmentText) }
    }

    function saveKey() {
        const typed = keyField.text
        // The field never keeps the key once it has been handed over.
        keyField.text = ""
        section.settings.saveOpenAiKey(typed)
    }
}
