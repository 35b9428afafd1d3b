import QtQuick
import Quorlin

// Transient messages 40 pixels above the bottom: each slides up and fades in over 280 ms and is removed
// after 2200 ms; messages shown while another is visible stack independently.
Item {
    id: host
    property int shownCount: 0
    function show(message) {
        const item = pill.createObject(host, { message: message })
        shownCount += 1
    }
    Component {
        id: pill
        Rectangle {
            id: p
            objectName: "snackbar"
            property string message
            property real offset: 24
            width: Math.min(host.width - 32, label.implicitWidth + 40)
            height: label.implicitHeight + 20
            radius: height / 2
            color: Qt.rgba(0x1C / 255, 0x1C / 255, 0x1E / 255, 0.94)
            anchors.horizontalCenter: parent.horizontalCenter
            y: host.height - 40 - height + offset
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
