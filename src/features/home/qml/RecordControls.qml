import QtQuick
import QtQuick.Layouts
import Quorlin

// The three-way record switch: "Off", "Commands only" and "Dictate". The mode shown is off unless
// recording, commands while only spoken commands are heard, else dictate; the highlight slides in 130 ms.
//
// Segments share the width equally when every label fits; otherwise a label that needs more gets its width
// and the others share the rest, so "Commands only" stays whole inside its pill on a phone-sized window.
// The switch drops its icons, then its larger type, before it would cut a label; labels are measured in
// the selected (semi-bold) weight, so the segments keep their widths when the selection moves.
Rectangle {
    id: control
    objectName: "recordControls"
    property string mode: "off"
    signal offTapped()
    signal commandsTapped()
    signal dictateTapped()
    readonly property var segments: [
        { key: "off", label: "Off", icon: "stop" },
        { key: "commands", label: "Commands only", icon: "hearing" },
        { key: "dictate", label: "Dictate", icon: "mic" }
    ]
    readonly property color violet: "#FF8E5BEF"
    readonly property color green: "#FF34C759"
    readonly property int selectedIndex: mode === "commands" ? 1 : mode === "dictate" ? 2 : 0
    readonly property real inset: 4
    readonly property real innerWidth: Math.max(0, width - 2 * inset)
    // Space between a label and its pill's rounded ends.
    readonly property real labelPadding: 12
    readonly property real iconSpace: 18 + 6

    FontMetrics {
        id: largeType
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subhead.size
        font.weight: Font.DemiBold
    }
    FontMetrics {
        id: smallType
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote.size
        font.weight: Font.DemiBold
    }
    function _labelWidths(metrics) {
        return segments.map(s => Math.ceil(metrics.advanceWidth(s.label)))
    }
    readonly property var largeWidths: { largeType.font; return _labelWidths(largeType) }
    readonly property var smallWidths: { smallType.font; return _labelWidths(smallType) }
    function _needs(labelWidths, icons) {
        return labelWidths.map(w => w + 2 * labelPadding + (icons ? iconSpace : 0))
    }
    function _sum(list) { return list.reduce((a, b) => a + b, 0) }
    // 0: large type with icons, 1: large type, 2: small type.
    readonly property int look: {
        if (_sum(_needs(largeWidths, true)) <= innerWidth) return 0
        if (_sum(_needs(largeWidths, false)) <= innerWidth) return 1
        return 2
    }
    readonly property bool showIcons: look === 0
    readonly property var labelStyle: look === 2 ? Theme.footnote : Theme.subhead
    readonly property var segmentWidths: {
        const needs = _needs(look === 2 ? smallWidths : largeWidths, showIcons)
        const total = _sum(needs)
        // Too narrow even for the small type: shrink every segment alike (the labels elide).
        if (total > innerWidth) return needs.map(n => n * innerWidth / total)
        const widths = [0, 0, 0]
        let open = [0, 1, 2]
        let rest = innerWidth
        for (;;) {
            const share = rest / open.length
            const wider = open.find(i => needs[i] > share)
            if (wider === undefined) break
            widths[wider] = needs[wider]
            rest -= needs[wider]
            open = open.filter(i => i !== wider)
        }
        for (const i of open) widths[i] = rest / open.length
        return widths
    }
    readonly property var segmentOffsets: [0, segmentWidths[0], segmentWidths[0] + segmentWidths[1]]

    implicitHeight: 52
    radius: height / 2
    color: Theme.raisedSurface

    // One Tab stop for the whole switch. Space (the window's record key) starts and stops; Left and Right move
    // to the segment beside the current one, as a mouse tap on it would; Enter is Space's twin.
    signal startStopPressed()
    activeFocusOnTab: true
    Accessible.role: Accessible.Grouping
    Accessible.name: "Record switch"
    Accessible.description: segments[selectedIndex].label + " mode"
    Keys.onReturnPressed: control.startStopPressed()
    Keys.onEnterPressed: control.startStopPressed()
    Keys.onLeftPressed: control._tapSegment(Math.max(0, selectedIndex - 1))
    Keys.onRightPressed: control._tapSegment(Math.min(2, selectedIndex + 1))
    function _tapSegment(i) {
        if (i === selectedIndex) return
        if (i === 0) control.offTapped()
        else if (i === 1) control.commandsTapped()
        else control.dictateTapped()
    }
    FocusRing { radius: control.radius + 2; outset: 3 }

    Rectangle {
        id: highlight
        objectName: "recordHighlight"
        x: control.inset + control.segmentOffsets[control.selectedIndex]
        y: control.inset
        width: control.segmentWidths[control.selectedIndex]
        height: control.height - 2 * control.inset
        radius: height / 2
        color: control.selectedIndex === 1 ? control.violet : control.selectedIndex === 2 ? control.green
                                                                                    : Theme.surface
        border.width: control.selectedIndex === 0 ? 1 : 0
        border.color: Theme.separator
        Behavior on x { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }
        Behavior on width { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }
    }
    Repeater {
        model: control.segments
        delegate: Item {
            id: segment
            required property var modelData
            required property int index
            readonly property bool selected: index === control.selectedIndex
            // White on the coloured pill once the sliding highlight is under the label, not before.
            readonly property bool onColour: selected && index > 0
                && Math.abs(highlight.x + highlight.width / 2 - (x + width / 2)) < width / 2
            readonly property color ink: onColour ? "#FFFFFFFF" : Theme.primaryText
            objectName: "recordSegment_" + modelData.key
            x: control.inset + control.segmentOffsets[index]
            y: control.inset
            width: control.segmentWidths[index]
            height: control.height - 2 * control.inset
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label + " mode"
            Accessible.checkable: true
            Accessible.checked: selected
            Accessible.onPressAction: control._tapSegment(index)
            Row {
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    visible: control.showIcons
                    anchors.verticalCenter: parent.verticalCenter
                    name: segment.modelData.icon
                    size: 18
                    color: segment.ink
                }
                StyledText {
                    objectName: "recordSegmentLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, segment.width - 2 * control.labelPadding
                                                   - (control.showIcons ? control.iconSpace : 0))
                    text: segment.modelData.label
                    textStyle: control.labelStyle
                    lineHeight: 1
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.ink
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (segment.modelData.key === "off") control.offTapped()
                    else if (segment.modelData.key === "commands") control.commandsTapped()
                    else control.dictateTapped()
                }
            }
        }
    }
}
