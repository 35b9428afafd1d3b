import QtQuick
import QtQuick.Layouts
import Quorlin

// The microphone level while recording (28 bars, the newest on the right) and the microphone status line.
ColumnLayout {
    id: chrome
    objectName: "recordingChrome"
    property var levels: []
    property bool micLost: false
    property bool signalSeen: false
    readonly property string status: HomeText.micStatus(micLost, signalSeen)
    readonly property bool dead: micLost && signalSeen
    spacing: 6

    Item {
      Layout.fillWidth: true
      implicitHeight: 26
      Row {
        objectName: "levelMeter"
        anchors.centerIn: parent
        height: 26
        spacing: 3
        // A fixed set of bars that read their value: a new level (every 50 ms) moves the values along instead
        // of building 28 new items, which is what a list model would do.
        Repeater {
            model: 28
            delegate: Rectangle {
                required property int index
                readonly property real v: chrome.dead ? 0 : (chrome.levels[index] ?? 0)
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                width: 3
                height: 3 + 21 * v
                radius: 1.5
                color: chrome.dead ? Theme.destructive : "#FF34C759"
                opacity: 0.3 + 0.7 * v
            }
        }
      }
    }
    Item {
      Layout.fillWidth: true
      implicitHeight: statusRow.implicitHeight
      Row {
        id: statusRow
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: chrome.status === "active" ? "#FF34C759" : chrome.status === "lost" ? Theme.destructive : Theme.tertiaryText
        }
        StyledText {
            objectName: "micStatus"
            text: HomeText.micStatusText(chrome.micLost, chrome.signalSeen)
            textStyle: Theme.footnote
            color: chrome.status === "active" ? Theme.success : chrome.status === "lost" ? Theme.destructive : Theme.secondaryText
        }
    }
      }
    }
