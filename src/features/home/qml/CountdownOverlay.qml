import QtQuick
import QtQuick.Layouts
import Quorlin

// Over the whole screen while the auto-record countdown runs: "Recording starts in 3…", with "Cancel" and
// "Start now". A tap on the dark backdrop cancels; a tap on the card does nothing.
Rectangle {
    id: overlay
    objectName: "countdownOverlay"
    property int count: 0
    signal cancelled()
    signal startNow()
    visible: count > 0
    color: Qt.rgba(0, 0, 0, 0.8)
    MouseArea { anchors.fill: parent; onClicked: overlay.cancelled() }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 360)
        height: content.implicitHeight + 40
        radius: 16
        color: Theme.surface
        MouseArea { anchors.fill: parent } // taps on the card stay here
        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            Icon { Layout.alignment: Qt.AlignHCenter; name: "mic"; size: 40; color: Theme.accent }
            StyledText {
                objectName: "countdownText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Recording starts in " + overlay.count + "…"
                textStyle: Theme.title3
            }
            StyledText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Opened by voice/shortcut. Tap Cancel if you just wanted to look around."
                textStyle: Theme.subhead
                color: Theme.secondaryText
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
            RowLayout {
                Layout.fillWidth: true
                TextButton { objectName: "countdownCancel"; Layout.fillWidth: true; text: "Cancel"; onClicked: overlay.cancelled() }
                TextButton { objectName: "countdownStartNow"; Layout.fillWidth: true; text: "Start now"; onClicked: overlay.startNow() }
            }
        }
    }
}
