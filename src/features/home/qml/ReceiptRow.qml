import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The card of one closed unit: kind badge, listening-list toggle, creation stamp and open icon; the row's
// title when it adds something; the body (spinner while transcribing, the first 15 lines of a long text with
// "more…", the inline editor of a stored unit, or plain text); the destination and a delete icon.
// A tap on a card whose unit has no row yet opens the unit detail sheet; for a stored unit the open icon and
// "more…" open it, with the whole stored text, until stored recordings have a screen of their own. When the window's shorter side is
// under 600 pixels a stored card swipes to delete; otherwise it has a drag handle for filing it into a folder.
Item {
    id: card
    property var unit: ({})  // the stack model's roles of this unit
    property HomeScreenModel home: null
    property QtObject recording: null
    property bool pageLook: false
    readonly property bool stored: (unit.rowId || "").length > 0
    readonly property bool editorEngaged: field.activeFocus
    readonly property string tier: unit.pending ? "pending"
                                   : stored && unit.large && !editorEngaged ? "collapsed"
                                   : stored ? "editor" : "plain"
    readonly property color textColor: pageLook ? "#FF1F1F23" : Theme.primaryText
    readonly property color secondaryColor: pageLook ? "#FF8A8A93" : Theme.secondaryText
    readonly property var side: recording ? recording.sideStates : null
    readonly property bool narrow: Math.min(Window.width, Window.height) < 600
    readonly property string destination: card.unit.type === "task" ? (card.home ? card.home.tasksDestination : "Tasks")
                                          : card.unit.type === "meeting" ? "Meetings"
                                          : (card.home ? card.home.noteDestination : "")
    signal engagedChangedFor(string rowId, bool engaged)
    // Deleted with the Delete key: the list gives the focus to the card that takes its place.
    signal removingByKeyboard()

    // While its editor has focus during a recording, dictated parts go into it at the caret.
    readonly property bool sinkBound: editorEngaged && recording !== null && recording.recording
    onSinkBoundChanged: {
        if (!recording) return
        if (sinkBound) recording.setLiveAppendSink(unit.rowId, chunk => field.insertDictatedChunk(chunk))
        else recording.clearLiveAppendSink(unit.rowId)
    }
    onEditorEngagedChanged: engagedChangedFor(unit.rowId || "", editorEngaged)
    Component.onDestruction: if (sinkBound && recording) recording.clearLiveAppendSink(unit.rowId)
    Connections {
        target: card.side
        // The session opened a new note: dictation goes back to the live note box.
        function onCursorToNewNoteChanged() { if (field.activeFocus) field.focus = false }
    }
    objectName: "unitCard_" + unit.unitId
    implicitHeight: frame.implicitHeight

    // Keyboard: the card takes the focus as a whole (Tab), Enter goes into its text (or opens what a tap
    // opens), Escape comes back to the card, Delete asks before moving it to the Trash.
    readonly property string kindLabel: unit.type === "task" ? "Task" : unit.type === "meeting" ? "Meeting" : "Note"
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: kindLabel + ", " + (unit.stamp || "") + ", " + ((unit.body || "").length > 0 ? HomeText.firstLines(unit.body).slice(0, 120) : "empty")
    Accessible.onPressAction: card.enter()
    Keys.onReturnPressed: card.enter()
    Keys.onEnterPressed: card.enter()
    Keys.onDeletePressed: card.askDelete()
    function enter() {
        if (card.tier === "editor") {
            field.forceActiveFocus(Qt.OtherFocusReason)
            field.cursorPosition = field.length
        } else if (card.tier === "collapsed") card.openDetail()
        else if (!card.stored) card.openDetail()
        else card.openInLibrary()
    }
    function askDelete() {
        if (!card.stored) return
        Shell.confirmDelete("It moves to the Trash — restorable for 30 days. The text already sent to its destination stays there.",
                            "Delete this " + card.kindLabel.toLowerCase() + "?", "Delete", ok => {
                                if (!ok) return
                                card.removingByKeyboard()
                                card.remove()
                            })
    }
    FocusRing { shown: card.activeFocus; radius: 14 }

    // A stored card opens its place in the library: the pager over the stored units as the stack lists them.
    function openInLibrary() {
        const ids = card.home ? card.home.stack.storedRowIds : []
        const index = ids.indexOf(card.unit.rowId)
        if (index < 0) return card.openDetail()
        App.router.push("/browse", {"recordingIds": ids, "startIndex": index})
    }

    function openDetail() {
        return UnitDetail.open(Overlay.overlay, {
            "library": App.library,
            "units": card.recording ? card.recording.units : null,
            "unitId": card.unit.unitId,
            "given": {
                "unitId": card.unit.unitId, "type": card.unit.type, "text": card.unit.text,
                "startedAt": card.unit.startedAt, "endedAt": card.unit.endedAt,
                "rowId": card.unit.rowId, "audioPath": card.unit.audioPath
            },
            "clock": card.home,
            "destination": card.destination,
            "pageLook": card.pageLook
        })
    }
    // A card whose row the list already dropped (a delegate on its way out) deletes nothing.
    function remove() { if (card.home && card.unit.unitId !== undefined) card.home.deleteUnit(card.unit.unitId) }

    RecordingCardActions { id: cardActions; library: App.library; onMessage: text => Shell.showSnackbar(text) }
    RecordingDragHandle {
        id: dragHandle
        visible: card.stored && !card.narrow
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        recordingId: card.unit.rowId || ""
        text: (card.unit.title || "").length > 0 ? card.unit.title : (card.unit.body || "")
        actions: cardActions
    }
    SwipeToDelete {
        id: swipe
        objectName: "unitSwipe"
        anchors.left: dragHandle.visible ? dragHandle.right : parent.left
        anchors.right: parent.right
        height: frame.implicitHeight
        swipeEnabled: card.stored && card.narrow
        onTapped: if (!card.stored) card.openDetail()
        onActionTriggered: card.remove()

        MicGlowFrame {
            id: frame
            width: parent.width
            height: parent.height
            baseColor: card.pageLook ? "#FFFFFFFF" : Theme.surface
            glowing: card.editorEngaged && card.recording && card.recording.recording && card.side
                     && !card.side.commandListening
            level: card.side ? card.side.micLevel : 0
            implicitHeight: column.implicitHeight + 24

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                UnitCardHeader {
                    Layout.fillWidth: true
                    type: card.unit.type || "dictation"
                    stamp: card.unit.stamp || ""
                    showListen: card.stored && (card.unit.text || "").trim().length > 0
                    listen: card.unit.listen === true
                    showOpen: card.stored && !card.unit.pending
                    secondaryColor: card.secondaryColor
                    onListenToggled: if (card.home) card.home.setListen(card.unit.rowId, !card.unit.listen)
                    onOpenTapped: card.openInLibrary()
                }
                UnitCardTitle {
                    visible: card.unit.showTitle === true
                    text: card.unit.title || ""
                    color: card.textColor
                }

                // Body, by tier.
                RowLayout {
                    visible: card.tier === "pending"
                    spacing: 8
                    BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18; padding: 0 }
                    StyledText { text: "Transcribing…"; color: card.secondaryColor; textStyle: Theme.subhead }
                }
                StyledText {
                    objectName: "unitBodyCollapsed"
                    visible: card.tier === "collapsed"
                    Layout.fillWidth: true
                    text: HomeText.firstLines(card.unit.body || "")
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 15
                    color: card.textColor
                }
                TextButton {
                    objectName: "unitMore"
                    spaceActivates: false
                    visible: card.tier === "collapsed"
                    text: "more…"
                    onClicked: card.openDetail()
                }
                NoteField {
                    id: field
                    objectName: "unitEditor"
                    activeFocusOnTab: false // the card is the Tab stop; Enter goes in
                    leaveTo: card
                    Accessible.name: "Text of this " + card.kindLabel.toLowerCase()
                    visible: card.tier === "editor"
                    Layout.fillWidth: true
                    Layout.maximumHeight: font.pixelSize * 1.35 * 15
                    padding: 0
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    wrapMode: TextEdit.Wrap
                    placeholderText: "Tap to add text"
                    placeholderTextColor: card.secondaryColor
                    color: card.textColor
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body.size
                    // Paragraphs as blank lines, as the live note box and the sheet show them.
                    property string fromUnit: HomeText.editableText(card.unit.text || "")
                    Component.onCompleted: text = fromUnit
                    onFromUnitChanged: if (!activeFocus && text !== fromUnit) { text = fromUnit; cursorPosition = length }
                    onTextChanged: if (activeFocus && card.home) card.home.editText(card.unit.rowId, text)
                    onActiveFocusChanged: if (!activeFocus && card.home) card.home.flushText(card.unit.rowId)

                    // A dictated part at the caret (the end when there is no caret), never inside a word: a caret
                    // in a word moves to its end; text is separated from its neighbours by one space; a blank part
                    // adds only its line breaks.
                    function insertDictatedChunk(part) {
                        const chunk = part.replace(/\u2029/g, "\n\n")
                        const t = text
                        let caret = selectionStart === selectionEnd ? Math.max(0, Math.min(cursorPosition, t.length)) : t.length
                        const isSpace = c => /\s/.test(c)
                        if (caret > 0 && caret < t.length && !isSpace(t[caret - 1]) && !isSpace(t[caret]))
                            while (caret < t.length && !isSpace(t[caret])) ++caret
                        const before = t.slice(0, caret)
                        const after = t.slice(caret)
                        let inserted
                        if (chunk.trim().length === 0) {
                            inserted = chunk.replace(/[^\n\u2029]/g, "")
                            if (inserted.length === 0) return
                        } else {
                            inserted = (before.length > 0 && !/[ \n]$/.test(before) ? " " : "") + chunk.trim()
                                     + (after.length > 0 && !/^[ \n]/.test(after) ? " " : "")
                        }
                        text = before + inserted + after
                        cursorPosition = before.length + inserted.length
                        if (card.home) card.home.editText(card.unit.rowId, text)
                    }
                    Component.onDestruction: if (card.home) card.home.flushText(card.unit.rowId)
                }
                StyledText {
                    objectName: "unitBodyPlain"
                    visible: card.tier === "plain"
                    Layout.fillWidth: true
                    text: (card.unit.body || "").length > 0 ? card.unit.body : "…"
                    wrapMode: Text.Wrap
                    maximumLineCount: 15
                    color: card.textColor
                }

                UnitCardFooter {
                    Layout.fillWidth: true
                    label: "→ " + card.destination
                    showDelete: card.stored
                    secondaryColor: card.secondaryColor
                    onDeleteTapped: card.remove()
                }
            }
        }
    }
}
