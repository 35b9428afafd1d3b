import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The card of one closed unit: kind badge, listening-list toggle, creation stamp and open icon; the row's
// title when it adds something; the body (spinner while transcribing, the first 15 lines of a long text with
// "more…", the inline editor of a stored unit, or plain text); the destination and a delete icon.
MicGlowFrame {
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
    signal openRequested(string rowId)
    signal engagedChangedFor(string rowId, bool engaged)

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
    baseColor: pageLook ? "#FFFFFFFF" : Theme.surface
    glowing: editorEngaged && recording && recording.recording && side && !side.commandListening
    level: side ? side.micLevel : 0
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            UnitBadge { type: card.unit.type || "dictation" }
            Item {
                objectName: "listenToggle"
                visible: card.stored && (card.unit.text || "").trim().length > 0
                implicitWidth: 26
                implicitHeight: 26
                Accessible.role: Accessible.Button
                Accessible.name: card.unit.listen ? "Remove from listening list" : "Add to listening list"
                Icon {
                    anchors.centerIn: parent
                    name: "headphones"
                    size: 18
                    color: card.unit.listen ? Theme.accent : card.secondaryColor
                }
                MouseArea { anchors.fill: parent; onClicked: card.home.setListen(card.unit.rowId, !card.unit.listen) }
            }
            StyledText {
                Layout.fillWidth: true
                text: card.unit.stamp || ""
                textStyle: Theme.footnote
                color: card.secondaryColor
            }
            Item {
                objectName: "unitOpen"
                visible: card.stored && !card.unit.pending
                implicitWidth: 26
                implicitHeight: 26
                Accessible.role: Accessible.Button
                Accessible.name: "Open"
                Icon { anchors.centerIn: parent; name: "open_in_new"; size: 18; color: card.secondaryColor }
                MouseArea { anchors.fill: parent; onClicked: card.openRequested(card.unit.rowId) }
            }
        }
        StyledText {
            objectName: "unitTitle"
            visible: card.unit.showTitle === true
            Layout.fillWidth: true
            text: card.unit.title || ""
            textStyle: Theme.headline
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
            visible: card.tier === "collapsed"
            text: "more…"
            onClicked: card.openRequested(card.unit.rowId)
        }
        TextArea {
            id: field
            objectName: "unitEditor"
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
            property string fromUnit: (card.unit.text || "").replace(/\s+$/, "")
            Component.onCompleted: text = fromUnit
            onFromUnitChanged: if (!activeFocus && text !== fromUnit) { text = fromUnit; cursorPosition = length }
            onTextChanged: if (activeFocus && card.home) card.home.editText(card.unit.rowId, text)
            onActiveFocusChanged: if (!activeFocus && card.home) card.home.flushText(card.unit.rowId)

            // A dictated part at the caret (the end when there is no caret), never inside a word: a caret
            // in a word moves to its end; text is separated from its neighbours by one space; a blank part
            // adds only its line breaks.
            function insertDictatedChunk(chunk) {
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

        RowLayout {
            Layout.fillWidth: true
            StyledText {
                objectName: "unitDestination"
                Layout.fillWidth: true
                text: "→ " + (card.unit.type === "task" ? (card.home ? card.home.tasksDestination : "Tasks")
                              : card.unit.type === "meeting" ? "Meetings"
                              : (card.home ? card.home.noteDestination : ""))
                textStyle: Theme.footnote
                color: card.secondaryColor
            }
            Item {
                objectName: "unitDelete"
                visible: card.stored
                implicitWidth: 26
                implicitHeight: 26
                Accessible.role: Accessible.Button
                Accessible.name: "Delete"
                Icon { anchors.centerIn: parent; name: "delete_outline"; size: 18; color: card.secondaryColor }
                MouseArea { anchors.fill: parent; onClicked: card.home.deleteUnit(card.unit.unitId) }
            }
        }
    }
}
