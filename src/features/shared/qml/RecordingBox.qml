import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The card of one stored recording in the library lists, built like a unit card from the row's card fields
// (`recordingcard::cardData`: the kind by the row's kind or duration, the row's creation stamp, the title
// line rule, the transcript). The list decides: what opening does (`openAction`; without one a tap opens the
// unit detail sheet), a label in place of the destination, its own delete (`deleteAction`) or the default one
// (to the trash) when `deletable`, whether it may be dragged into folders, and an optional swipe action.
Item {
    id: box
    property var recording: ({})
    property var openAction: null   // function (recordingId)
    property var deleteAction: null // function (recordingId)
    property bool deletable: true
    property string label: ""       // replaces "→ " + the destination when not empty
    // Rich text in place of the transcript (search results: an escaped snippet with the matches in bold).
    property string bodyHtml: ""
    property bool draggable: false
    // A swipe action of the list ("Restore" in the Trash); none by default.
    property bool swipeEnabled: false
    property alias swipeText: swipe.actionText
    property alias swipeIcon: swipe.actionIcon
    property alias swipeColor: swipe.actionColor
    property alias swipeFraction: swipe.revealFraction
    signal swiped()
    readonly property string recordingId: recording.rowId || ""
    readonly property bool wideLayout: Math.min(Window.width, Window.height) >= 600
    readonly property string footerLabel: label.length > 0 ? label : "→ " + (recording.destination || "")
    // The reader is reading this recording: the card glows in the accent colour.
    readonly property bool beingRead: recordingId.length > 0 && App.reader.active && App.reader.currentId === recordingId
    objectName: "recordingBox_" + recordingId
    implicitHeight: frame.implicitHeight

    function open() {
        if (openAction) {
            openAction(recordingId)
            return
        }
        UnitDetail.open(Overlay.overlay, {
            "library": App.library,
            "unitId": recording.unitId,
            "given": recording,
            "destination": recording.destination || ""
        })
    }

    RecordingCardActions { id: cardActions; library: App.library; onMessage: text => Shell.showSnackbar(text) }
    RecordingDragHandle {
        id: dragHandle
        visible: box.draggable && box.wideLayout
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        recordingId: box.recordingId
        text: (box.recording.title || "").length > 0 ? box.recording.title : (box.recording.body || "")
        actions: cardActions
        onTapped: box.open()
    }
    SwipeToDelete {
        id: swipe
        objectName: "recordingSwipe"
        anchors.left: dragHandle.visible ? dragHandle.right : parent.left
        anchors.right: parent.right
        height: frame.implicitHeight
        swipeEnabled: box.swipeEnabled
        onTapped: box.open()
        onActionTriggered: box.swiped()

        Rectangle {
            id: frame
            width: parent.width
            height: parent.height
            radius: 12
            color: Theme.surface
            border.color: box.beingRead ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.45) : Theme.separator
            border.width: box.beingRead ? 2 : 1
            implicitHeight: column.implicitHeight + 24
            Rectangle {
                objectName: "beingReadGlow"
                visible: box.beingRead
                anchors.fill: parent
                anchors.margins: -4
                radius: 15
                color: "transparent"
                border.width: 3
                border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)
            }

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                UnitCardHeader {
                    Layout.fillWidth: true
                    type: box.recording.type || "dictation"
                    stamp: box.recording.stamp || ""
                    showListen: (box.recording.text || "").trim().length > 0
                    listen: box.recording.listen === true
                    showOpen: false
                    onListenToggled: cardActions.setListen(box.recordingId, !box.recording.listen)
                }
                UnitCardTitle {
                    visible: box.recording.showTitle === true
                    text: box.recording.title || ""
                }
                StyledText {
                    objectName: "unitBodyPlain"
                    Layout.fillWidth: true
                    text: box.bodyHtml.length > 0 ? box.bodyHtml
                                                  : (box.recording.body || "").length > 0 ? box.recording.body : "…"
                    textFormat: box.bodyHtml.length > 0 ? Text.StyledText : Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 15
                }
                UnitCardFooter {
                    Layout.fillWidth: true
                    label: box.footerLabel
                    showDelete: box.deleteAction !== null || box.deletable
                    onDeleteTapped: {
                        if (box.deleteAction) box.deleteAction(box.recordingId)
                        else cardActions.moveToTrash(box.recordingId)
                    }
                }
            }
        }
    }
}
