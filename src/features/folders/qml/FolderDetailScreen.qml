import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// One folder's contents: its sub-folders ("Folders") and then its recordings (headed "Items" when there are
// sub-folders too), each recording as its recording card. A swipe removes a row from this folder (a recording
// that is in no other folder goes to the trash); the grip beside a row, or Alt+Up and Alt+Down on the focused
// row, moves it. The trailing
// buttons are the folder's listen toggle and its menu; deleting the folder leaves the page.
ScreenPage {
    id: screen
    objectName: "folderDetailScreen"
    readonly property string folderId: params && params.id ? String(params.id) : ""
    readonly property bool wide: width >= 600

    Binding { target: screen.navBar; property: "title"; value: detail.title }
    navBar.trailing: [
        FolderListenToggle {
            objectName: "folderDetailListen"
            visible: !detail.missing && !detail.loading && detail.error.length === 0
            listening: detail.listening
            folderName: detail.title
            onToggled: menu.actions.toggleListen(screen.folderId)
        },
        // Reads this folder's tree aloud, or stops the reader while it reads.
        ToolbarIconButton {
            objectName: "folderDetailPlay"
            visible: !detail.missing && !detail.loading && detail.error.length === 0
            readonly property bool reading: App.reader.active
            icon: reading ? "stop" : "play_arrow"
            accessibleName: reading ? "Stop reading" : "Read this folder aloud"
            onClicked: reading ? App.reader.stop() : App.reader.playFolder(screen.folderId)
        },
        ToolbarIconButton {
            objectName: "folderDetailMore"
            visible: !detail.missing && !detail.loading && detail.error.length === 0
            icon: "more_horiz"
            accessibleName: "Folder actions"
            onClicked: menu.openFor(screen.folderId, screen.leave)
        }
    ]

    FolderDetailModel {
        id: detail
        objectName: "folderDetailModel"
        folderId: screen.folderId
        library: App.library
        onMessage: text => Shell.showSnackbar(text)
    }
    FolderMenu { id: menu }
    Connections {
        target: App.reader
        function onMessage(text) { if (text.length > 0) Shell.showSnackbar(text) }
    }

    function leave() { App.router.backOrHome() }
    function openRecording(recordingId) {
        const ids = detail.recordingIds
        App.router.push("/browse", { "recordingIds": ids, "startIndex": Math.max(0, ids.indexOf(recordingId)) })
    }
    function openSubfolderMenu(membershipId, memberId, name) {
        const here = detail.title
        FolderSheets.showActions(Overlay.overlay, name, [
            { "key": "addTo", "text": "Add to Another Folder…" },
            { "key": "moveTo", "text": "Move to Folder…" },
            { "key": "remove", "text": "Remove from “" + here + "”" },
            { "key": "cancel", "text": "Cancel" }
        ], key => {
            if (key === "addTo")
                FolderSheets.pick(Overlay.overlay, {
                    "mode": "link", "disabledIds": detail.subtreeOf(memberId), "currentIds": [screen.folderId]
                }, target => detail.addSubfolderTo(membershipId, target))
            else if (key === "moveTo")
                FolderSheets.pick(Overlay.overlay, {
                    "mode": "move", "disabledIds": detail.subtreeOf(memberId), "currentIds": [screen.folderId],
                    "allowRoot": true
                }, target => detail.moveSubfolderTo(membershipId, target))
            else if (key === "remove")
                detail.removeSubfolder(membershipId)
        })
    }
    // Alt+Up / Alt+Down on a focused row.
    function moveRow(index, step) {
        const to = index + step
        if (to < 0 || to >= detail.count) return
        detail.moveEntry(index, to)
    }

    // Search within this folder and its sub-folders.
    LibrarySearch {
        id: folderSearch
        visible: !detail.missing
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        screen: "folder"
        folderId: screen.folderId
        listItem: folderSearch.active ? folderResults.view : list
    }
    LibrarySearchResults {
        id: folderResults
        anchors.top: folderSearch.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: folderSearch.active && !detail.missing
        results: folderSearch.results
        field: folderSearch.fieldItem
    }

    ListView {
        id: list
        objectName: "folderDetailList"
        anchors.top: folderSearch.visible ? folderSearch.bottom : parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !detail.missing && !folderSearch.active
        clip: true
        model: detail
        spacing: 8
        topMargin: 12
        bottomMargin: 12
        boundsBehavior: Flickable.DragOverBounds
        readonly property real sideMargin: screen.wide ? 24 : 12
        property int dragFrom: -1 // the row whose grip is held
        property int dropIndex: -1
        section.property: "section"
        section.delegate: StyledText {
            objectName: "folderDetailSection_" + section
            required property string section
            visible: section.length > 0
            height: visible ? implicitHeight : 0
            width: ListView.view.width
            leftPadding: list.sideMargin + 4
            topPadding: 8
            bottomPadding: 2
            text: section
            textStyle: Theme.footnote
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        delegate: Item {
            id: entry
            readonly property var row: model
            readonly property int rowIndex: index
            width: ListView.view.width
            implicitHeight: loader.implicitHeight
            // Sub-folders reorder everywhere; recordings on narrow layouts only (on wide ones their grip files
            // them into the sidebar's folders instead).
            readonly property bool reorderable: entry.row.isFolder || !screen.wide
            Item {
                id: grip
                objectName: "folderDetailGrip"
                visible: entry.reorderable && detail.count > 1
                x: list.sideMargin - 4
                width: visible ? 24 : 0
                height: loader.height
                Accessible.role: Accessible.Button
                Accessible.name: "Reorder " + entry.row.name
                Icon {
                    anchors.centerIn: parent
                    name: "drag_handle"
                    size: 18
                    color: Theme.tertiaryText
                    opacity: list.dragFrom === entry.rowIndex ? 0.25 : 1
                }
                MouseArea {
                    id: gripArea
                    anchors.fill: parent
                    preventStealing: true
                    cursorShape: pressed ? Qt.ClosedHandCursor : Qt.SizeVerCursor
                    function rowAt(mouse) {
                        const p = gripArea.mapToItem(list.contentItem, mouse.x, mouse.y)
                        return list.indexAt(list.width / 2, p.y)
                    }
                    onPressed: mouse => { list.dragFrom = entry.rowIndex; list.dropIndex = entry.rowIndex }
                    onPositionChanged: mouse => { const at = rowAt(mouse); if (at >= 0) list.dropIndex = at }
                    onReleased: mouse => {
                        const from = list.dragFrom
                        const at = rowAt(mouse)
                        list.dragFrom = -1
                        list.dropIndex = -1
                        if (from >= 0 && at >= 0 && at !== from) detail.moveEntry(from, at)
                    }
                    onCanceled: { list.dragFrom = -1; list.dropIndex = -1 }
                }
            }
            // Where a dragged row would land.
            Rectangle {
                objectName: "folderDetailDropLine"
                visible: list.dragFrom >= 0 && list.dropIndex === entry.rowIndex && list.dragFrom !== entry.rowIndex
                x: loader.x
                width: loader.width
                height: 3
                radius: 1.5
                color: Theme.accent
                y: list.dragFrom < entry.rowIndex ? entry.height + 2 : -5
                z: 2
            }
            Loader {
                id: loader
                x: list.sideMargin + grip.width
                width: parent.width - 2 * list.sideMargin - grip.width
                sourceComponent: entry.row.isFolder ? folderRow : recordingRow
            }
            Component {
                id: folderRow
                SwipeToDelete {
                    id: swipe
                    objectName: "folderDetailFolder_" + entry.row.memberId
                    implicitHeight: item.implicitHeight
                    swipeEnabled: true
                    actionText: "Remove"
                    actionIcon: "folder_off"
                    onTapped: App.router.push("/folders/" + entry.row.memberId)
                    onActionTriggered: detail.removeEntry(entry.row.membershipId)
                    FolderListItem {
                        id: item
                        objectName: "folderDetailFolderItem"
                        width: parent.width
                        card: true
                        folderId: entry.row.memberId
                        name: entry.row.name
                        total: entry.row.total
                        description: entry.row.description
                        listening: entry.row.listening
                        onTapped: App.router.push("/folders/" + folderId)
                        onMenuRequested: screen.openSubfolderMenu(entry.row.membershipId, folderId, name)
                        onListenToggled: menu.actions.toggleListen(folderId)
                        Keys.onPressed: event => {
                            if (event.modifiers & Qt.AltModifier && event.key === Qt.Key_Up) {
                                screen.moveRow(entry.rowIndex, -1); event.accepted = true
                            } else if (event.modifiers & Qt.AltModifier && event.key === Qt.Key_Down) {
                                screen.moveRow(entry.rowIndex, 1); event.accepted = true
                            } else if (event.key === Qt.Key_Delete) {
                                detail.removeEntry(entry.row.membershipId); event.accepted = true
                            }
                        }
                    }
                }
            }
            Component {
                id: recordingRow
                RecordingBox {
                    objectName: "folderDetailRecording_" + entry.row.memberId
                    recording: entry.row.card
                    openAction: id => screen.openRecording(id)
                    deleteAction: id => detail.removeEntry(entry.row.membershipId)
                    draggable: true
                    swipeEnabled: true
                    onSwiped: detail.removeEntry(entry.row.membershipId)
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: entry.row.name
                    Keys.onReturnPressed: open()
                    Keys.onEnterPressed: open()
                    Keys.onPressed: event => {
                        if (event.modifiers & Qt.AltModifier && event.key === Qt.Key_Up) {
                            screen.moveRow(entry.rowIndex, -1); event.accepted = true
                        } else if (event.modifiers & Qt.AltModifier && event.key === Qt.Key_Down) {
                            screen.moveRow(entry.rowIndex, 1); event.accepted = true
                        } else if (event.key === Qt.Key_Delete) {
                            detail.removeEntry(entry.row.membershipId); event.accepted = true
                        }
                    }
                    FocusRing { radius: 14 }
                }
            }
        }
        footer: StyledText {
            objectName: "folderDetailHint"
            visible: detail.count > 0
            width: ListView.view.width
            padding: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Drag the grip to reorder · swipe left to delete"
            textStyle: Theme.footnote
            color: Theme.tertiaryText
        }
    }

    StyledText {
        objectName: "folderMissing"
        visible: detail.missing
        anchors.centerIn: parent
        width: parent.width - 48
        text: "This folder no longer exists."
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
    ColumnLayout {
        objectName: "folderEmpty"
        visible: !detail.missing && !detail.loading && detail.error.length === 0 && detail.count === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        Icon { name: "folder_open"; size: 56; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
        StyledText {
            text: "Empty folder"
            textStyle: Theme.headline
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
        StyledText {
            text: "Add recordings from their detail screen, or make a subfolder from the ··· menu."
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
    BusyIndicator {
        objectName: "folderLoading"
        anchors.centerIn: parent
        running: detail.loading && !detail.missing
        visible: running
    }
    StyledText {
        objectName: "folderError"
        visible: detail.error.length > 0
        anchors.centerIn: parent
        width: parent.width - 48
        text: detail.error
        color: Theme.destructive
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
}
