import QtQuick
import Quorlin

// A card's frame that glows orange with the microphone level while dictation goes into it. Level l gives
// a = clamp(2.4 l, 0, 1): the border blends towards orange with opacity 0.6 + 0.4 a, the fill takes orange at
// 0.13 a, and above a = 0.01 a soft halo shows; a lost microphone (after a signal) leaves the muted border.
Rectangle {
    id: frame
    property bool glowing: false
    property real level: 0
    property bool micLost: false
    property color baseColor: Theme.surface
    property color baseBorder: Theme.separator
    readonly property color orange: "#FFFF7A1E"
    property real intensity: glowing && !micLost ? Math.max(0, Math.min(1, 2.4 * level)) : 0
    Behavior on intensity { NumberAnimation { duration: 320 } }

    function mix(a, b, t) { return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a) }
    readonly property color glowBorder: mix(baseBorder, orange, intensity)
    radius: 12
    // The orange tint is mixed into the fill rather than laid over it: the box is repainted on every step of
    // the glow (60 times a second while speaking), and one fill costs half of a fill plus a blended layer.
    color: intensity > 0 ? mix(baseColor, orange, 0.13 * intensity) : baseColor
    border.width: glowing ? 1.5 : 1
    border.color: micLost && glowing ? Theme.tertiaryText
                 : glowing ? Qt.rgba(glowBorder.r, glowBorder.g, glowBorder.b, 0.6 + 0.4 * intensity)
                 : baseBorder
    Rectangle {
        objectName: "micGlowHalo"
        visible: frame.intensity > 0.01
        anchors.fill: parent
        anchors.margins: -2 * frame.intensity - 1
        radius: parent.radius + 2
        color: "transparent"
        border.width: 2 * frame.intensity + 1
        border.color: frame.orange
        opacity: 0.42 * frame.intensity
        z: -1
    }
}
