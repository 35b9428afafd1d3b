import QtQuick
import Quorlin

// The kind badge of a unit: notes in the accent colour, tasks green, meetings amber.
Rectangle {
    id: badge
    property string type: "dictation"
    property string label: type === "task" ? "Task" : type === "meeting" ? "Meeting" : "Note"
    readonly property color tint: type === "task" ? Theme.success : type === "meeting" ? Theme.warning : Theme.accent
    implicitWidth: text.implicitWidth + 14
    implicitHeight: 22
    radius: 6
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
    StyledText {
        id: text
        anchors.centerIn: parent
        text: badge.label
        textStyle: Theme.caption
        lineHeight: 1
        font.weight: Font.DemiBold
        color: badge.tint
    }
}
