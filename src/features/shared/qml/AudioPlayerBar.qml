import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Play/pause, a position bar and "0:12 / 1:05" for one audio file. The detail sheet loads it only when the
// unit has audio on disk, so the media backend is never loaded before.
RowLayout {
    id: bar
    property string source
    property real lengthHintMs: 0
    property color textColor: Theme.primaryText
    property color secondaryColor: Theme.secondaryText
    objectName: "audioPlayerBar"
    spacing: 10

    UnitAudioPlayer {
        id: player
        objectName: "unitAudioPlayer"
        source: bar.source
        lengthHintMs: bar.lengthHintMs
    }
    Item {
        id: playPause
        objectName: "audioPlayPause"
        implicitWidth: 36
        implicitHeight: 36
        // Without a sound output Play stays off (the player would crash), and the bar says why.
        enabled: player.canPlay
        opacity: enabled ? 1 : 0.4
        activeFocusOnTab: enabled
        Accessible.role: Accessible.Button
        Accessible.name: player.playing ? "Pause" : "Play"
        Accessible.description: player.unavailableReason
        Keys.onSpacePressed: player.togglePlay()
        Keys.onReturnPressed: player.togglePlay()
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.accentFill
        }
        FocusRing { radius: width / 2 + 2 }
        Icon { anchors.centerIn: parent; name: player.playing ? "pause" : "play_arrow"; size: 24; color: Theme.accent }
        MouseArea { anchors.fill: parent; onClicked: player.togglePlay() }
    }
    StyledText {
        objectName: "audioUnavailable"
        visible: !player.canPlay && player.unavailableReason.length > 0
        Layout.fillWidth: true
        text: player.unavailableReason
        textStyle: Theme.footnote
        color: bar.secondaryColor
        wrapMode: Text.WordWrap
    }
    Slider {
        id: position
        objectName: "audioPosition"
        visible: player.canPlay
        Layout.fillWidth: true
        from: 0
        to: Math.max(1, player.lengthMs)
        onMoved: player.seek(value)
        Binding on value { when: !position.pressed; value: player.positionMs }
    }
    StyledText {
        objectName: "audioTime"
        text: player.timeText
        textStyle: Theme.footnote
        color: bar.secondaryColor
    }
}
