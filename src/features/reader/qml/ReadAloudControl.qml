import QtQuick
import QtQuick.Layouts
import Quorlin

// A recording page's read-aloud button: "Read aloud" reads this recording once, "Stop" while it is read,
// "Resume" while it is paused. Off while a recording runs (with the reason beside it) or without a voice.
RowLayout {
    id: control
    property string recordingId
    property string text
    readonly property ReaderController reader: App.reader
    readonly property bool mine: recordingId.length > 0 && reader.singleId === recordingId
    readonly property bool playing: mine && reader.statusName === "playing"
    readonly property bool paused: mine && reader.statusName === "paused"
    readonly property bool blocked: reader.recordingActive && !playing && !paused
    spacing: 10
    Component.onCompleted: reader.prepareVoice()

    FocusButton {
        id: button
        objectName: "readAloudButton"
        Layout.preferredWidth: implicitWidth
        implicitHeight: 40
        text: ""
        accessibleName: control.playing ? "Stop" : control.paused ? "Resume" : "Read aloud"
        enabled: control.playing || control.paused
                 || (!control.blocked && control.text.trim().length > 0 && (control.reader.canPlay || !control.reader.voiceChecked))
        implicitWidth: row.implicitWidth + 24
        onClicked: control.reader.toggleRecording(control.recordingId)
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon { name: control.playing ? "stop" : control.paused ? "play_arrow" : "volume_up"; color: Theme.accent }
            StyledText { objectName: "readAloudText"; text: button.accessibleName; color: Theme.accent }
        }
    }
    StyledText {
        objectName: "readAloudCaption"
        Layout.fillWidth: true
        visible: text.length > 0
        text: control.blocked ? "Stop recording to read aloud"
              : control.reader.voiceChecked && !control.reader.canPlay ? control.reader.unavailableReason : ""
        textStyle: Theme.footnote
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
