import QtQuick
import QtQuick.Layouts
import Quorlin

// What the reader is reading and its four controls: previous, play/pause, next, stop. Tapping the title
// area asks the list to bring the item being read into view again (`located`).
Rectangle {
    id: bar
    property ReaderController reader: App.reader
    signal located()
    radius: 14
    color: Theme.surface
    border.color: Theme.separator
    border.width: 1
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        Item {
            Layout.fillWidth: true
            implicitHeight: titleRow.implicitHeight
            RowLayout {
                id: titleRow
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8
                Icon { name: "headphones"; color: Theme.accent }
                StyledText {
                    objectName: "transportTitle"
                    Layout.fillWidth: true
                    text: bar.reader.currentTitle.length > 0 ? bar.reader.currentTitle : "Listening"
                    textStyle: Theme.headline
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                StyledText {
                    objectName: "transportPosition"
                    text: (bar.reader.index + 1) + " of " + bar.reader.total
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                }
                Icon { name: "my_location"; size: 18; color: Theme.secondaryText }
                Item { implicitWidth: 36; implicitHeight: 24 } // room for the now-playing button above the tap area
            }
            MouseArea {
                anchors.fill: parent
                anchors.rightMargin: 36
                Accessible.role: Accessible.Button
                Accessible.name: "Show the item being read"
                onClicked: bar.located()
            }
            ToolbarIconButton {
                objectName: "transportOpenNowPlaying"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: "open_in_full"
                iconSize: 20
                accessibleName: "Open now playing"
                onClicked: App.router.push("/now-playing")
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            ReaderButton {
                objectName: "transportPrevious"
                icon: "skip_previous"
                accessibleName: "Previous"
                onClicked: bar.reader.previous()
            }
            ReaderButton {
                objectName: "transportPlayPause"
                icon: bar.reader.statusName === "playing" ? "pause" : "play_arrow"
                accessibleName: bar.reader.statusName === "playing" ? "Pause" : "Play"
                highlighted: true
                enabled: bar.reader.statusName === "playing"
                         || (bar.reader.canPlay && !bar.reader.recordingActive)
                onClicked: bar.reader.togglePlayPause()
            }
            ReaderButton {
                objectName: "transportNext"
                icon: "skip_next"
                accessibleName: "Next"
                onClicked: bar.reader.next()
            }
            ReaderButton {
                objectName: "transportStop"
                icon: "stop"
                accessibleName: "Stop"
                onClicked: bar.reader.stop()
            }
        }
    }
}
