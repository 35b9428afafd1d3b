import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The live note box: the open note of the recording. While not focused it shows the editor's text, the
// streaming engines' draft and a blinking caret; a tap turns it into a text field bound to the editor, which
// keeps the caret where the user put it while the engine writes (see TranscriptEditor). It grows with the
// text up to 15 lines, then scrolls.
MicGlowFrame {
    id: box
    objectName: "liveNoteBox"
    property QtObject recording: null
    property HomeScreenModel home: null
    property bool showDraft: false
    property bool showCaret: true
    property bool grip: false
    readonly property var editor: recording ? recording.editor : null
    readonly property var side: recording ? recording.sideStates : null
    readonly property bool commandListening: side ? side.commandListening : false
    readonly property bool pageLook: home ? home.pageLook : false
    readonly property color textColor: pageLook ? "#FF1F1F23" : Theme.primaryText
    readonly property color secondaryColor: pageLook ? "#FF8A8A93" : Theme.secondaryText
    readonly property real lineHeight: shown.font.pixelSize * 1.29
    readonly property bool editing: area.activeFocus
    // The note's time runs while the microphone is open and stands still from the stop on.
    readonly property bool live: recording ? recording.recording === true : false
    property var stoppedAt: null
    readonly property var clockEnd: live || stoppedAt === null ? (home ? home.now : 0) : stoppedAt
    onLiveChanged: stoppedAt = live ? null : (home ? home.now : null)

    baseColor: pageLook ? "#FFFFFFFF" : Theme.surface
    level: side ? side.micLevel : 0
    micLost: side ? side.micLost && side.micSignalSeen : false
    implicitHeight: column.implicitHeight + 24

    // Keyboard: the box is one Tab stop; Enter goes into its text, Escape comes back to the box.
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: "Note being dictated, " + (editor && editor.boxText.trim().length > 0 ? editor.boxText.trim().slice(0, 120) : "empty")
    Accessible.onPressAction: box.focusEditor()
    Keys.onReturnPressed: box.focusEditor()
    Keys.onEnterPressed: box.focusEditor()
    FocusRing { shown: box.activeFocus; radius: 14 }

    function focusEditor() {
        area.forceActiveFocus()
        area.cursorPosition = editor ? Math.max(0, editor.cursorPosition) : area.length
    }

    Rectangle {
        objectName: "liveNoteGrip"
        visible: box.grip
        x: 6
        width: 4
        height: 28
        radius: 2
        anchors.verticalCenter: parent.verticalCenter
        color: box.secondaryColor
        opacity: 0.5
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: box.grip ? 18 : 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            UnitBadge { type: "dictation" }
            StyledText {
                objectName: "liveNoteStamp"
                Layout.fillWidth: true
                text: box.editor ? HomeText.creationStamp(box.editor.sectionStart) + " · "
                                   + HomeText.duration(box.home && box.editor.sectionStart
                                                       ? box.clockEnd - box.editor.sectionStart : 0)
                                 : ""
                textStyle: Theme.footnote
                color: box.secondaryColor
            }
            Icon {
                objectName: "liveNotePaused"
                visible: box.commandListening
                name: "pause"
                size: 18
                color: box.secondaryColor
            }
            BusyIndicator {
                visible: !box.commandListening && box.recording && box.recording.recording
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
            }
        }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, box.lineHeight * 15)
            contentHeight: box.editing ? area.implicitHeight : shown.implicitHeight
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            // Words arrive at the end: once the note is taller than the box, its end stays in sight unless the
            // user scrolled up to read (scrolling back to the end follows again).
            property bool followEnd: true
            function showEnd() { if (followEnd && !moving && !box.editing) contentY = Math.max(0, contentHeight - height) }
            onMovementStarted: followEnd = false
            onMovementEnded: followEnd = contentY >= contentHeight - height - 1
            onContentHeightChanged: showEnd()
            onHeightChanged: showEnd()

            StyledText {
                id: shown
                objectName: "liveNoteText"
                font.pixelSize: Theme.body.size * App.transcriptFontScale.scale
                visible: !box.editing
                width: scroller.width
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                textFormat: Text.StyledText
                color: box.textColor
                text: {
                    const escape = s => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                                         .replace(/\n/g, "<br>").replace(/\u2029/g, "<br><br>")
                    let t = escape(box.editor ? box.editor.boxText : "")
                    const draft = box.showDraft && box.side ? box.side.realtimeDraft : ""
                    if (draft.length > 0)
                        t += (t.length > 0 ? " " : "") + "<font color=\"" + box.secondaryColor + "\">" + escape(draft) + "</font>"
                    if (box.showCaret && caretBlink.on)
                        t += "<font color=\"" + Theme.accent + "\">|</font>"
                    return t.length > 0 ? t : " "
                }
                MouseArea { anchors.fill: parent; onClicked: box.focusEditor() }
            }
            NoteField {
                id: area
                objectName: "liveNoteField"
                leaveTo: box
                Accessible.name: "Text of the note being dictated"
                visible: box.editing
                width: scroller.width
                padding: 0
                leftPadding: 0
                rightPadding: 0
                background: null
                wrapMode: TextEdit.Wrap
                color: box.textColor
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body.size * App.transcriptFontScale.scale
                text: box.editor ? box.editor.boxText : ""

                function selectionBase() { return cursorPosition === selectionStart ? selectionEnd : selectionStart }
                Connections {
                    target: box.editor
                    function onBoxWritten() {
                        if (area.text !== box.editor.boxText) area.text = box.editor.boxText
                        if (box.editor.selectionStart >= 0)
                            area.select(box.editor.selectionStart, box.editor.selectionEnd)
                    }
                }
                onTextChanged: if (box.editor && activeFocus) box.editor.onUserChanged(text, selectionBase(), cursorPosition)
                onCursorPositionChanged: if (box.editor && activeFocus) box.editor.setSelection(selectionBase(), cursorPosition)
                onActiveFocusChanged: {
                    if (activeFocus && box.recording) {
                        if (text !== box.editor.boxText) text = box.editor.boxText
                        box.recording.claimLiveNoteFocus()
                    }
                }
            }
        }
        StyledText {
            objectName: "liveNoteDestination"
            Layout.fillWidth: true
            text: "→ " + (box.home ? box.home.noteDestination : "")
            textStyle: Theme.footnote
            color: box.secondaryColor
        }
    }

    Timer {
        id: caretBlink
        property bool on: true
        interval: 530
        repeat: true
        running: box.showCaret && box.visible && !box.editing
        onTriggered: on = !on
        onRunningChanged: on = true
    }
}
