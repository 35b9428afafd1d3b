import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The recording's player: play/pause, the position and the length ("02:05"), a scrub bar and the load
// error. It plays one speaker turn on request and pauses at the turn's end. The media backend is loaded only
// when the recording has a file on this device.
DetailCard {
    id: card
    property RecordingDetailModel model
    readonly property bool playing: player.playing
    // The player says when there is no sound output to play to; until it can tell, playing is allowed.
    readonly property bool canPlay: player.canPlay === undefined ? true : player.canPlay
    readonly property string unavailableReason: player.unavailableReason === undefined ? "" : player.unavailableReason
    property int playingTurn: -1
    property real turnEndMs: 0

    function pause() { player.pause() }
    function togglePlay() {
        playingTurn = -1
        if (player.playing) { player.pause(); return }
        if (player.lengthMs > 0 && player.positionMs >= player.lengthMs) player.seek(0)
        player.togglePlay()
    }
    function playTurn(index, startMs, endMs) {
        if (playingTurn === index && player.playing) {
            player.pause()
            playingTurn = -1
            return
        }
        playingTurn = index
        turnEndMs = endMs
        player.seek(startMs)
        if (!player.playing) player.togglePlay()
    }

    UnitAudioPlayer {
        id: player
        objectName: "detailAudioPlayer"
        source: card.model ? card.model.audioFile : ""
        lengthHintMs: card.model ? card.model.durationMs : 0
        onPositionMsChanged: {
            if (card.playingTurn >= 0 && positionMs >= card.turnEndMs) {
                pause()
                card.playingTurn = -1
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        DetailIconButton {
            objectName: "detailPlayPause"
            size: 44
            icon: player.playing ? "pause" : "play_arrow"
            accessibleName: player.playing ? "Pause" : "Play"
            enabled: card.canPlay && card.model && card.model.audioFile.length > 0
            onClicked: card.togglePlay()
        }
        StyledText {
            objectName: "detailPosition"
            text: card.model ? card.model.clockText(scrub.pressed ? scrub.value : player.positionMs) : ""
            textStyle: Theme.footnote
            font.family: "monospace"
            color: Theme.secondaryText
        }
        Slider {
            id: scrub
            objectName: "detailScrub"
            Layout.fillWidth: true
            from: 0
            to: Math.max(1, player.lengthMs)
            enabled: card.canPlay && card.model && card.model.audioFile.length > 0
            Accessible.name: "Position"
            Binding on value { when: !scrub.pressed; value: player.positionMs }
            onPressedChanged: if (!pressed) {
                card.playingTurn = -1
                player.seek(Math.round(Math.max(0, Math.min(value, player.lengthMs))))
            }
            Keys.onReleased: event => {
                if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) player.seek(Math.round(value))
            }
            FocusRing { radius: 8 }
        }
        StyledText {
            objectName: "detailLength"
            text: card.model ? card.model.clockText(player.lengthMs) : ""
            textStyle: Theme.footnote
            font.family: "monospace"
            color: Theme.secondaryText
        }
    }
    StyledText {
        objectName: "detailAudioError"
        readonly property string shown: card.model && card.model.audioError.length > 0 ? card.model.audioError
                                        : player.error.length > 0 ? player.error
                                        : !card.canPlay ? card.unavailableReason : ""
        visible: shown.length > 0
        Layout.fillWidth: true
        text: shown
        textStyle: Theme.footnote
        color: card.model && card.model.audioError.length > 0 ? Theme.destructive : Theme.secondaryText
        wrapMode: Text.WordWrap
    }
}
