import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The results of a library screen's search: the best matches first, each as its recording card with a piece
// of the transcript around the matched words in bold, and a "Show more results" row when there may be more.
// A line says why there is nothing to show (no match, a text that cannot be searched, a failure). Rows take
// the focus by Tab or Down from the field: Enter opens the recording (the pager pages through the results),
// Delete moves it to the trash.
Item {
    id: root
    property var results: null // a SearchResultsModel
    property Item field: null  // Up from the first row goes back to it
    readonly property alias view: listView

    function open(index) {
        App.router.push("/browse", {recordingIds: results.ids(), startIndex: index})
    }

    ListView {
        id: listView
        objectName: "searchResultsList"
        anchors.fill: parent
        clip: true
        model: root.results
        boundsBehavior: Flickable.DragOverBounds
        readonly property real sideMargin: width >= 600 ? 24 : 12
        topMargin: 12
        bottomMargin: 24
        spacing: 8
        activeFocusOnTab: count > 0
        keyNavigationEnabled: true
        onActiveFocusChanged: if (activeFocus && currentItem) currentItem.forceActiveFocus()
        delegate: Item {
            id: entry
            required property int index
            required property string recordingId
            required property string title
            required property string snippetHtml
            required property string subtitle
            required property var card
            objectName: "searchRow_" + recordingId
            width: ListView.view.width
            implicitHeight: box.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: title + ", " + subtitle
            Accessible.onPressAction: root.open(index)
            onActiveFocusChanged: if (activeFocus) { listView.currentIndex = index; listView.positionViewAtIndex(index, ListView.Contain) }
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    root.open(entry.index)
                } else if (event.key === Qt.Key_Delete) {
                    event.accepted = true
                    trash.moveToTrash(entry.recordingId)
                } else if (event.key === Qt.Key_Up && entry.index === 0 && root.field) {
                    event.accepted = true
                    root.field.forceActiveFocus()
                }
            }
            RecordingBox {
                id: box
                objectName: "searchBox_" + entry.recordingId
                x: listView.sideMargin
                width: parent.width - 2 * listView.sideMargin
                recording: entry.card
                label: entry.subtitle
                bodyHtml: entry.snippetHtml
                openAction: id => root.open(entry.index)
            }
            FocusRing { anchors.fill: box; shown: entry.activeFocus; radius: 14 }
        }
        footer: Item {
            width: ListView.view.width
            height: root.results && root.results.more ? 56 : 0
            TextButton {
                objectName: "searchShowMore"
                visible: root.results && root.results.more
                anchors.centerIn: parent
                text: "Show more results"
                onClicked: root.results.showMore()
            }
        }
    }

    RecordingCardActions { id: trash; library: App.library; onMessage: text => Shell.showSnackbar(text) }

    StyledText {
        objectName: "searchMessage"
        visible: root.results !== null && root.results.message.length > 0 && listView.count === 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: 48
        width: parent.width - 48
        text: root.results ? root.results.message : ""
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
    BusyIndicator {
        objectName: "searchLoading"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        running: root.results !== null && root.results.loading && listView.count === 0
        visible: running
    }
}
