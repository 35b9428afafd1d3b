import QtQuick
import QtQuick.Layouts
import Quorlin

// The three-way record switch: "Off", "Commands only" and "Dictate". The mode shown is off unless
// recording, commands while only spoken commands are heard, else dictate; the highlight slides in 130 ms.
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
    readonly property real segmentWidth: (width - 8) / 3
    // Narrow switches drop the icons and use a smaller type so that "Commands only" fits.
    readonly property bool compact: segmentWidth < 150
    implicitHeight: 52
    radius: height / 2
    color: Theme.raisedSurface

    Rectangle {
        objectName: "recordHighlight"
        x: 4 + control.selectedIndex * control.segmentWidth
        y: 4
        width: control.segmentWidth
        height: control.height - 8
        radius: height / 2
        color: control.selectedIndex === 1 ? control.violet : control.selectedIndex === 2 ? control.green
                                                                                    : Theme.surface
        border.width: control.selectedIndex === 0 ? 1 : 0
        border.color: Theme.separator
        Behavior on x { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }
    }
    Row {
        x: 4
        y: 4
        Repeater {
            model: control.segments
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: index === control.selectedIndex
                objectName: "recordSegment_" + modelData.key
                width: control.segmentWidth
                height: control.height - 8
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label + " mode"
                Accessible.checkable: true
                Accessible.checked: selected
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        visible: !control.compact
                        anchors.verticalCenter: parent.verticalCenter
                        name: segment.modelData.icon
                        size: 18
                        color: segment.selected && segment.index > 0 ? "#FFFFFFFF" : Theme.primaryText
                    }
                    StyledText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, control.segmentWidth - (control.compact ? 8 : 34))
                        text: segment.modelData.label
                        textStyle: control.compact ? Theme.footnote : Theme.subhead
                        lineHeight: 1
                        font.weight: segment.selected ? Font.DemiBold : Font.Normal
                        color: segment.selected && segment.index > 0 ? "#FFFFFFFF" : Theme.primaryText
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
}
