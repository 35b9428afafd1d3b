import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The listening list: what "Play all" reads, the playing folders' trees first, then the loose items. The
// transport bar replaces "Play all" while the reader reads. Without a voice or a sound output the play
// controls are off and the reason is shown.
ScreenPage {
    id: screen
    objectName: "listeningListScreen"
    readonly property ReaderController reader: App.reader
    readonly property real sideMargin: width >= 600 ? 24 : 12

    ListeningListModel {
        id: listening
        objectName: "listeningListModel"
        library: App.library
        reader: screen.reader
        onFollowRequested: row => list.follow(row)
    }
    Component.onCompleted: {
        navBar.title = "Listening List"
        reader.prepareVoice()
    }
    Connections {
        target: screen.reader
        function onMessage(text) { if (text.length > 0) Shell.showSnackbar(text) }
    }

    ColumnLayout {
        objectName: "listeningEmpty"
        visible: listening.empty
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 14
        Icon { name: "headphones"; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText {
            objectName: "listeningEmptyText"
            Layout.fillWidth: true
            text: "No items in your listening list yet.\n\nTap the headphones on any item — or a folder’s “Add All to Listening List” — to add it here."
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            horizontalAlignment: Text.AlignHCenter
        }
    }
    BusyIndicator { anchors.centerIn: parent; running: listening.loading; visible: running }

    ColumnLayout {
        visible: !listening.empty && !listening.loading
        anchors.fill: parent
        spacing: 8

        Item {
            Layout.fillWidth: true
            Layout.topMargin: 12
            implicitHeight: top.implicitHeight
            ColumnLayout {
                id: top
                x: screen.sideMargin
                width: parent.width - 2 * screen.sideMargin
                spacing: 8
                ReaderTransportBar {
                    objectName: "listeningTransport"
                    visible: screen.reader.active
                    Layout.fillWidth: true
                    reader: screen.reader
                    onLocated: listening.followCurrent()
                }
                FocusButton {
                    objectName: "playAllButton"
                    visible: !screen.reader.active
                    Layout.fillWidth: true
                    filled: true
                    text: "Play all"
                    enabled: screen.reader.canPlay || !screen.reader.voiceChecked
                    onClicked: screen.reader.playListeningList()
                }
                StyledText {
                    objectName: "listeningUnavailable"
                    visible: screen.reader.voiceChecked && text.length > 0
                    Layout.fillWidth: true
                    text: screen.reader.unavailableReason
                    textStyle: Theme.footnote
                    color: Theme.destructive
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
                StyledText {
                    objectName: "listeningCount"
                    Layout.fillWidth: true
                    text: listening.countLabel
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }

        ListView {
            id: list
            objectName: "listeningList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: listening
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            bottomMargin: 16

            // Brings a row into view at about a third of the height, easing out.
            function follow(row) {
                Qt.callLater(() => {
                    const before = contentY
                    positionViewAtIndex(row, ListView.Beginning)
                    const target = Math.max(originY, Math.min(contentY - height * 0.35,
                                                              originY + contentHeight - height))
                    contentY = before
                    scroll.from = before
                    scroll.to = target
                    scroll.restart()
                })
            }
            NumberAnimation { id: scroll; target: list; property: "contentY"; duration: 400; easing.type: Easing.OutCubic }

            delegate: Item {
                id: entry
                readonly property var row: model
                width: ListView.view.width
                implicitHeight: loader.item ? loader.item.implicitHeight : 0
                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: entry.row.kind === "section" ? sectionRow
                                     : entry.row.kind === "folder" ? folderRow : recordingRow
                    property var row: entry.row
                }
            }
        }
    }

    Component {
        id: sectionRow
        StyledText {
            objectName: "listeningSection"
            leftPadding: screen.sideMargin + 4
            topPadding: 10
            text: row.text
            textStyle: Theme.footnote
            color: Theme.secondaryText
        }
    }
    Component {
        id: folderRow
        Item {
            objectName: "listeningFolder_" + row.itemId
            implicitHeight: 44
            activeFocusOnTab: row.hasMembers
            Accessible.role: Accessible.Button
            Accessible.name: row.text + (row.collapsed ? ", collapsed" : ", expanded")
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    listening.toggleFolder(row.itemId)
                }
            }
            MouseArea { anchors.fill: parent; enabled: row.hasMembers; onClicked: listening.toggleFolder(row.itemId) }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: screen.sideMargin + row.depth * 12
                anchors.rightMargin: screen.sideMargin
                spacing: 8
                Icon {
                    name: row.collapsed ? "chevron_right" : "expand_more"
                    opacity: row.hasMembers ? 1 : 0
                }
                Icon { name: "folder"; color: Theme.accent }
                StyledText { Layout.fillWidth: true; text: row.text; elide: Text.ElideRight; maximumLineCount: 1 }
                StyledText { objectName: "folderPlayable"; text: row.playable; color: Theme.secondaryText; textStyle: Theme.footnote }
                ToolbarIconButton {
                    icon: "open_in_new"
                    iconSize: 20
                    accessibleName: "Open " + row.text
                    onClicked: App.router.push("/folders/" + row.itemId)
                }
            }
            FocusRing {}
        }
    }
    Component {
        id: recordingRow
        Item {
            implicitHeight: card.implicitHeight
            RecordingBox {
                id: card
                objectName: "listeningRow_" + row.itemId
                x: screen.sideMargin + row.depth * 12
                width: parent.width - x - screen.sideMargin
                recording: row.card
            }
        }
    }
}
