import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The list of a library screen: each recording as its recording card with the screen's subtitle in place of
// the destination, newest (or oldest) first; a small activity indicator while the first result loads, the
// query's error when it fails, and the screen's empty state. Rows take the keyboard focus by Tab: Enter opens
// the recording, Delete asks and then moves it to the trash, and the row's "more" button opens its menu.
Item {
    id: root
    property var list: null            // a LibraryRecordingsModel
    property string namePrefix: "library"
    property string emptyIcon: "graphic_eq"
    property string emptyTitle
    property string emptyText
    property bool swipeToDelete: false // Notes and Meetings: a swipe to the left deletes at once
    property bool rowMenu: false       // Files and a project: the row's "more" button opens its menu
    property bool draggable: false     // onto folders, on wide windows
    property bool chevron: false
    property string openBase: "/files/"
    signal menuRequested(string recordingId, string title, string projectId, Item from)
    readonly property alias view: listView

    function open(recordingId) { App.router.push(root.openBase + recordingId) }
    function askDelete(recordingId) {
        Shell.confirmDelete("It moves to the Trash — restorable for 30 days.", "Delete this recording?", "Delete",
                            ok => { if (ok) root.list.moveToTrash(recordingId) })
    }

    ListView {
        id: listView
        objectName: root.namePrefix + "List"
        anchors.fill: parent
        clip: true
        model: root.list
        boundsBehavior: Flickable.DragOverBounds // pulls through even when the list is short
        // Cards scrolled out are reused for the rows scrolled in: making a card costs more than a frame has.
        reuseItems: true
        readonly property real sideMargin: width >= 600 ? 24 : 12
        topMargin: 12
        bottomMargin: 24
        spacing: 8
        delegate: Item {
            id: entry
            required property int index
            required property string recordingId
            required property string title
            required property string subtitle
            required property string projectId
            required property var card
            objectName: root.namePrefix + "Row_" + recordingId
            width: ListView.view.width
            implicitHeight: line.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: title + ", " + subtitle
            Accessible.onPressAction: root.open(recordingId)
            onActiveFocusChanged: if (activeFocus) listView.positionViewAtIndex(index, ListView.Contain)
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    root.open(entry.recordingId)
                } else if (event.key === Qt.Key_Delete) {
                    event.accepted = true
                    root.askDelete(entry.recordingId)
                }
            }
            RowLayout {
                id: line
                x: listView.sideMargin
                width: parent.width - 2 * listView.sideMargin
                spacing: 4
                RecordingBox {
                    id: box
                    objectName: "recordingBox_" + entry.recordingId
                    Layout.fillWidth: true
                    recording: entry.card
                    label: entry.subtitle
                    draggable: root.draggable
                    openAction: id => root.open(id)
                    deleteAction: id => root.list.moveToTrash(id)
                    swipeEnabled: root.swipeToDelete
                    swipeFraction: 0.26
                    onSwiped: root.list.moveToTrash(entry.recordingId)
                }
                LibraryIconButton {
                    objectName: "rowMore"
                    visible: root.rowMenu
                    Layout.alignment: Qt.AlignTop
                    icon: "more_vert"
                    accessibleName: "More actions for " + entry.title
                    onClicked: root.menuRequested(entry.recordingId, entry.title, entry.projectId, this)
                }
                Icon {
                    visible: root.chevron
                    Layout.alignment: Qt.AlignVCenter
                    name: "chevron_right"
                    color: Theme.tertiaryText
                }
            }
            FocusRing { anchors.fill: line; shown: entry.activeFocus; radius: 14 }
        }
    }

    ColumnLayout {
        objectName: root.namePrefix + "Empty"
        visible: root.list && !root.list.loading && root.list.error.length === 0 && root.list.count === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        Icon { name: root.emptyIcon; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText {
            objectName: root.namePrefix + "EmptyTitle"
            text: root.emptyTitle
            textStyle: Theme.headline
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
        StyledText {
            objectName: root.namePrefix + "EmptyText"
            visible: root.emptyText.length > 0
            text: root.emptyText
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
    BusyIndicator {
        objectName: root.namePrefix + "Loading"
        anchors.centerIn: parent
        running: root.list !== null && root.list.loading
        visible: running
    }
    StyledText {
        objectName: root.namePrefix + "Error"
        visible: root.list !== null && root.list.error.length > 0
        anchors.centerIn: parent
        width: parent.width - 48
        text: root.list ? root.list.error : ""
        color: Theme.destructive
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
}
