import QtQuick
import QtQuick.Layouts
import Quorlin

// The local language model that writes summaries (and titles when there is no OpenAI key): finding it on the
// network, or its address and model entered by hand, and a test that asks the model for a JSON answer.
SettingsSection {
    id: section
    objectName: "localLlmSection"
    title: "LOCAL LLM (OLLAMA)"

    LlmSettingsModel {
        id: llm
        objectName: "llmSettingsModel"
        app: App
        onMessage: text => Shell.showSnackbar(text)
        onServerUrlFound: url => urlField.text = url
    }
    readonly property var stored: llm.settings

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        SubHeading { text: "AUTOMATIC SETUP" }
        SettingsHelp {
            text: "After you run the one-time setup script on your laptop, the app finds the server on its own — you usually don't need to change anything here. Tap below to detect it now, or just use Summarize and it'll connect automatically."
        }
        FocusButton {
            objectName: "detectServer"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            filled: true
            text: "Detect server automatically"
            busy: llm.detecting
            enabled: section.stored ? section.stored.discoveryEnabled : false
            onClicked: llm.detect()
        }
    }
    SettingsSwitchRow {
        objectName: "discoveryRow"
        title: "Look for the server on my network"
        help: "When the saved address does not answer, Summarize and Detect ask every address of your Wi-Fi network (port 11434) whether an Ollama server runs there. Off: only the saved address is used."
        checked: section.stored ? section.stored.discoveryEnabled : true
        onToggled: on => llm.setDiscoveryEnabled(on)
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        spacing: 6
        SubHeading { text: "MANUAL OVERRIDE" }
        StyledText { Layout.leftMargin: 16; text: "Server URL" }
        SettingsTextField {
            id: urlField
            objectName: "llmUrlField"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            monospace: true
            placeholderText: "http://192.168.1.20:11434"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            accessibleName: "Ollama server URL"
            text: section.stored ? section.stored.serverUrl : ""
            onAccepted: llm.saveServerUrl(text)
        }
        SettingsHelp {
            text: "The address your laptop is running `ollama serve` on, reachable from your phone over WiFi. Find it with `ipconfig` (Windows) or `ifconfig` (Mac)."
        }
        StyledText { Layout.leftMargin: 16; text: "Model" }
        SettingsTextField {
            id: modelField
            objectName: "llmModelField"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            monospace: true
            placeholderText: "llama3.1:8b"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            accessibleName: "Ollama model"
            text: section.stored ? section.stored.modelName : ""
            onAccepted: llm.saveModel(text)
        }
        SettingsHelp {
            text: "Any model you've pulled with `ollama pull`. Recommended: `llama3.1:8b` for a good balance of quality and speed."
        }
        FocusButton {
            objectName: "testConnection"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            filled: true
            text: "Save & Test Connection"
            busy: llm.testing
            onClicked: llm.testConnection(urlField.text, modelField.text)
        }
        StyledText {
            objectName: "llmResult"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: llm.resultText
            textStyle: Theme.footnote
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
    }
}
