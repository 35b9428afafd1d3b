import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Settings: what the listening list sounds like. The playback choice, the voice (and which engine speaks:
// speech-dispatcher when it runs, else flite) and the speaking rate.
SettingsSection {
    id: section
    objectName: "listeningSection"
    title: "LISTENING"
    readonly property ReaderController reader: App.reader
    readonly property ReaderSettings readerSettings: reader.settings
    Component.onCompleted: reader.prepareVoice()

    StyledText {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        text: "Playback"
    }
    StyledText {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 4
        text: "What you hear when you play your Listening list. “Read aloud” is a synthesized COMPUTER voice (TTS); “My recording” plays your own captured audio."
        textStyle: Theme.footnote
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    Repeater {
        model: [
            { "mode": "recordingElseTts", "title": "My recording (computer voice if none)",
              "subtitle": "This computer reads every item aloud for now." },
            { "mode": "alwaysTts", "title": "Read aloud — a computer voice", "subtitle": "" }
        ]
        delegate: ChoiceRow {
            objectName: "playback_" + modelData.mode
            title: modelData.title
            subtitle: modelData.subtitle
            checked: section.readerSettings.playbackMode === modelData.mode
            onChosen: section.readerSettings.playbackMode = modelData.mode
        }
    }
    Item {
        objectName: "voiceRow"
        Layout.fillWidth: true
        implicitHeight: voiceColumn.implicitHeight + 20
        ColumnLayout {
            id: voiceColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                StyledText { Layout.fillWidth: true; text: "Voice" }
                ComboBox {
                    id: voices
                    objectName: "voicePicker"
                    visible: section.reader.voiceNames.length > 1
                    Layout.preferredWidth: 220
                    Layout.minimumWidth: 160
                    model: section.reader.voiceNames
                    currentIndex: Math.max(0, section.reader.voiceNames.indexOf(section.reader.currentVoice))
                    onActivated: index => section.readerSettings.voice = section.reader.voiceNames[index]
                    Accessible.role: Accessible.ComboBox
                    Accessible.name: "Voice " + currentText
                    FocusRing {}
                }
            }
            StyledText {
                objectName: "voiceInUse"
                Layout.fillWidth: true
                text: !section.reader.voiceChecked ? "Looking for a voice…"
                      : section.reader.canPlay ? "Speaking with " + section.reader.voiceDescription
                      : section.reader.unavailableReason
                textStyle: Theme.footnote
                color: section.reader.voiceChecked && !section.reader.canPlay ? Theme.destructive : Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: rateRow.implicitHeight + 16
        RowLayout {
            id: rateRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            readonly property real rate: section.readerSettings.rate
            StyledText { Layout.fillWidth: true; text: "Speaking rate" }
            FocusButton {
                objectName: "rateSlower"
                text: "−"
                accessibleName: "Read slower"
                enabled: rateRow.rate > -0.999
                onClicked: section.readerSettings.rate = rateRow.rate - 0.1
            }
            StyledText {
                objectName: "rateLabel"
                Layout.preferredWidth: 64
                horizontalAlignment: Text.AlignHCenter
                text: Math.abs(rateRow.rate) < 0.001 ? "Normal"
                      : (rateRow.rate > 0 ? "+" : "−") + Math.round(Math.abs(rateRow.rate) * 100) + "%"
                Accessible.role: Accessible.StaticText
                Accessible.name: "Speaking rate " + text
            }
            FocusButton {
                objectName: "rateFaster"
                text: "+"
                accessibleName: "Read faster"
                enabled: rateRow.rate < 0.999
                onClicked: section.readerSettings.rate = rateRow.rate + 0.1
            }
        }
    }
}
