import QtQuick
import Quorlin

// Transient messages 40 pixels above the bottom: each slides up and fades in over 280 ms and is removed
// after 2200 ms. Messages shown while another is visible stack independently: the newest at the bottom, the
// older ones moved up, so none covers another. A screen that keeps controls at the bottom of the window names
// them in `Shell.snackbarClearOf`, and the messages rest above them instead.
Item {
    id: host
    property int shownCount: 0
    readonly property real gap: 8
    // Where the newest message rests (its bottom edge, from the top of the host).
    readonly property real restLine: {
        const avoid = Shell.snackbarClearOf
        let bottom = height - 40
        if (avoid && avoid.visible) {
            // Re-evaluated when the controls move or the window changes size.
            void (avoid.y + avoid.height + avoid.width + width + height)
            bottom = Math.min(bottom, avoid.mapToItem(host, 0, 0).y - gap)
        }
        return bottom
    }
    function show(message) {
        pill.createObject(host, { message: message })
        shownCount += 1
    }
    Component {
        id: pill
        Rectangle {
            id: p
            objectName: "snackbar"
            property string message
            property real offset: 24
            // Messages shown after this one, which rest below it.
            readonly property int newer: {
                const items = host.children
                let n = 0
                for (let i = items.length - 1; i >= 0 && items[i] !== p; --i) ++n
                return n
            }
            readonly property real restingY: host.restLine - height - newer * (height + host.gap)
            width: Math.min(host.width - 32, label.implicitWidth + 40)
            height: label.implicitHeight + 20
            radius: height / 2
            // A dark pill on light pages; on dark pages a lighter grey one, which stands out from the page and
            // its cards.
            color: Theme.dark ? "#F0545458" : Qt.rgba(0x1C / 255, 0x1C / 255, 0x1E / 255, 0.94)
            anchors.horizontalCenter: parent.horizontalCenter
            y: restingY + offset
            opacity: 0
            StyledText {
                id: label
                anchors.centerIn: parent
                width: Math.min(implicitWidth, host.width - 72)
                text: p.message
                color: "white"
                textStyle: Theme.subhead
            }
            ParallelAnimation {
                running: true
                NumberAnimation { target: p; property: "offset"; to: 0; duration: 280; easing.type: Easing.OutCubic }
                NumberAnimation { target: p; property: "opacity"; to: 1; duration: 280; easing.type: Easing.OutCubic }
            }
            Timer { interval: 2200; running: true; onTriggered: p.destroy() }
        }
    }
}
