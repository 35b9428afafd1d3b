import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The trash: recordings deleted within the last 30 days, restorable until then, each shown as its recording
// card. A card's tap offers "Restore" and "Delete Permanently"; "···" empties the whole trash after a
// confirmation.
ScreenPage {
    id: screen
    objectName: "trashScreen"
    navBar.trailing: [
        ToolbarIconButton {
            objectName: "trashMoreButton"
            visible: trash.count > 0
            icon: "more_horiz"
            accessibleName: "Empty Trash"
            onClicked: screen.askEmptyTrash()
        }
    ]

    TrashModel {
        id: trash
        objectName: "trashModel"
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
    }

    function askEmptyTrash() {
        const n = trash.count
        Shell.confirmDelete("This permanently deletes " + n + (n === 1 ? " item" : " items") + " — no restore after this.",
                            "Empty Trash?", "Delete " + n, ok => { if (ok) trash.emptyTrash() })
    }
    function askDeleteForever(recordingId) {
        Shell.confirmDelete("This recording and its audio are gone for good — no restore after this.",
                            "Delete permanently?", "Delete", ok => { if (ok) trash.deleteForever(recordingId) })
    }

    ListView {
        id: list
        objectName: "trashList"
        anchors.fill: parent
        clip: true
        model: trash
        boundsBehavior: Flickable.DragOverBounds // pulls through even when the list is short
        reuseItems: true // cards scrolled out are reused for the rows scrolled in
        readonly property real sideMargin: width >= 600 ? 24 : 12
        header: StyledText {
            objectName: "trashRetentionNote"
            width: list.width
            padding: 16
            leftPadding: list.sideMargin + 4
            text: "Items are deleted after 30 days."
            textStyle: Theme.footnote
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
        }
        spacing: 8
        // Each trashed recording as its recording card, with "Deleted Mar 4 · 12 days left" in place of the
        // destination: a tap offers Restore and Delete Permanently, the card's delete icon deletes forever
        // (after asking), and a swipe restores.
        delegate: Item {
            id: entry
            readonly property var row: model
            width: ListView.view.width
            implicitHeight: box.implicitHeight
            RecordingBox {
                id: box
                objectName: "trashRow_" + entry.row.recordingId
                x: list.sideMargin
                width: parent.width - 2 * list.sideMargin
                recording: entry.row.card
                label: entry.row.subtitle
                openAction: id => actions.openFor(id, entry.row.title)
                deleteAction: id => screen.askDeleteForever(id)
                swipeEnabled: true
                swipeText: "Restore"
                swipeIcon: "restore_from_trash"
                swipeColor: Theme.success
                swipeFraction: 0.28
                onSwiped: trash.restore(recordingId)
            }
        }
    }

    ColumnLayout {
        objectName: "trashEmpty"
        visible: !trash.loading && trash.error.length === 0 && trash.count === 0
        anchors.centerIn: parent
        spacing: 12
        Icon { name: "delete"; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText { text: "Trash is empty"; color: Theme.secondaryText; Layout.alignment: Qt.AlignHCenter }
    }
    BusyIndicator { objectName: "trashLoading"; anchors.centerIn: parent; running: trash.loading; visible: running }
    StyledText {
        objectName: "trashError"
        visible: trash.error.length > 0
        anchors.centerIn: parent
        width: parent.width - 48
        text: trash.error
        color: Theme.destructive
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    // The action sheet for one row, titled with the recording's title.
    Dialog {
        id: actions
        objectName: "trashActions"
        property string recordingId
        function openFor(id, heading) { recordingId = id; title = heading; open() }
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(320, screen.width - 32)
        background: Rectangle { color: Theme.surface; radius: 14 }
        header: StyledText {
            text: actions.title
            textStyle: Theme.headline
            horizontalAlignment: Text.AlignHCenter
            topPadding: 18
            leftPadding: 16
            rightPadding: 16
        }
        contentItem: ColumnLayout {
            spacing: 0
            TextButton {
                objectName: "trashRestore"
                text: "Restore"
                Layout.fillWidth: true
                onClicked: { actions.close(); trash.restore(actions.recordingId) }
            }
            TextButton {
                objectName: "trashDeleteForever"
                text: "Delete Permanently"
                destructive: true
                Layout.fillWidth: true
                onClicked: { actions.close(); screen.askDeleteForever(actions.recordingId) }
            }
            TextButton {
                objectName: "trashActionsCancel"
                text: "Cancel"
                Layout.fillWidth: true
                onClicked: actions.close()
            }
        }
    }
}
