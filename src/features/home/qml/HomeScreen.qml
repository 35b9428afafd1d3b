import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The home screen, where the user records: the view chips, the unit window with the live note box and the
// unit cards, the error lines, word count and background chip, the three-way record switch and, while
// recording, the level meter. Everything it shows lives in the recording controller (`App.recording`) and the
// library, so leaving and coming back loses nothing; only the auto-record countdown is the screen's own.
//
// Keyboard: Space starts or stops recording when no text field has focus (whatever control has it); Escape
// cancels the countdown. Tab goes through the navigation, the chips, the note box and the cards (each a
// whole; Enter goes into its text, Escape comes back), their actions and the record switch.
ScreenPage {
    id: screen
    objectName: "homeScreen"
    navBar.title: ""

    // The recording controller; tests may hand in a stand-in with the same properties.
    property QtObject recording: App.recording ?? null
    readonly property var side: recording ? recording.sideStates : null
    readonly property var editor: recording ? recording.editor : null
    readonly property var units: recording ? recording.units : null
    readonly property string phaseName: recording ? recording.phaseName : "idle"
    readonly property bool isRecording: phaseName === "recording"
    readonly property bool showChrome: isRecording || phaseName === "requestingPermission"
    readonly property bool commandListening: side ? side.commandListening : false
    readonly property bool wide: Navigation.isWide(Window.width, Window.height)
    property string engagedRowId: ""

    readonly property string unitFilter: units ? units.unitFilter : ""
    readonly property bool liveBoxShown: editor !== null
        && (unitFilter === "" || unitFilter === "dictation")
        && (editor.boxText.trim().length > 0 || (!homeModel.stack.hasOpenUnit && side !== null && side.freshDictation))

    HomeScreenModel {
        id: homeModel
        objectName: "homeScreenModel"
        app: App
        units: screen.units
        sideStates: screen.side
        busy: screen.phaseName !== "idle"
        onMessage: text => Shell.showSnackbar(text)
        onBeginRequested: if (screen.recording && !screen.recording.busy) screen.recording.startOrStop()
        onRetitleRequested: (rowId, text) => { if (screen.recording) screen.recording.retitleNote(rowId, text) }
    }
    Component.onCompleted: {
        // The library is read once the frame that shows this screen is on screen.
        homeModel.openAfterFrame(Window.window)
        // Messages rest above the error lines and the record switch, which stay in sight and usable meanwhile.
        Shell.snackbarClearOf = Qt.binding(() => screen.snackbarClearOf)
        Qt.callLater(showNotices)
    }
    Component.onDestruction: if (Shell.snackbarClearOf === screen.snackbarClearOf) Shell.snackbarClearOf = null
    // The topmost of what sits under the unit window: messages rest above it.
    readonly property Item snackbarClearOf: recordingError.visible ? recordingError
                                            : segmentError.visible ? segmentError
                                            : wordCount.visible ? wordCount
                                            : backgroundChip.visible ? backgroundChip
                                            : recordControls

    function startOrStop() { if (recording) recording.startOrStop() }
    // The window's Ctrl+N and Space act on this screen's recording controller.
    readonly property bool ownsSpace: true
    function newNote() { if (recording) recording.triggerUnitActionNamed("newDictation") }
    // Each notice shows once as a snackbar and is then cleared.
    function showNotices() {
        if (side && side.recordingSavedNotice.length > 0) {
            Shell.showSnackbar(side.recordingSavedNotice)
            side.clearRecordingSavedNotice()
        }
        if (side && side.assistantSendNotice.length > 0) {
            Shell.showSnackbar(side.assistantSendNotice)
            side.clearAssistantSendNotice()
        }
        if (side && side.microphoneNotice.length > 0) {
            Shell.showSnackbar(side.microphoneNotice)
            side.clearMicrophoneNotice()
        }
        if (App.sttSettings.keyImportNotice.length > 0) {
            Shell.showSnackbar(App.sttSettings.keyImportNotice)
            App.sttSettings.clearKeyImportNotice()
        }
    }
    Connections {
        target: screen.side
        function onRecordingSavedNoticeChanged() { screen.showNotices() }
        function onAssistantSendNoticeChanged() { screen.showNotices() }
        function onMicrophoneNoticeChanged() { screen.showNotices() }
    }
    Connections {
        target: screen.recording
        ignoreUnknownSignals: true
        // Blank notes are about to be cleaned up: a note typed into in the last moment is saved first.
        function onEditsFlushRequested() { homeModel.flushAllText() }
    }
    Connections {
        target: App.sttSettings
        function onKeyImportNoticeChanged() { screen.showNotices() }
    }

    Shortcut {
        sequence: "Space"
        context: Qt.WindowShortcut
        enabled: homeModel.countdown === 0 && screen.recording !== null && !screen.textFieldFocused
        onActivated: screen.startOrStop()
    }
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        enabled: homeModel.countdown > 0
        onActivated: homeModel.cancelCountdown()
    }
    readonly property bool textFieldFocused: {
        const item = Window.activeFocusItem
        return item !== null && item !== undefined && typeof item.cursorPosition === "number"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: screen.wide ? 32 : 20
        anchors.rightMargin: screen.wide ? 32 : 20
        spacing: 0

        Item { implicitHeight: 8 }
        UnitViewChips {
            Layout.fillWidth: true
            filter: screen.unitFilter
            counts: [homeModel.stack.countAll, homeModel.stack.countNotes, homeModel.stack.countTasks, homeModel.stack.countMeetings]
            onFilterChosen: f => { if (screen.units) screen.units.unitFilter = f }
            onCreateChosen: action => { if (screen.recording) screen.recording.triggerUnitActionNamed(action) }
        }
        Item { implicitHeight: 8 }

        // The unit window.
        Rectangle {
            objectName: "unitWindow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 14
            color: Theme.groupedBackground
            border.color: Theme.separator
            border.width: 1
            clip: true

            ListView {
                id: stack
                objectName: "unitStack"
                anchors.fill: parent
                anchors.margins: 8
                spacing: 6
                model: homeModel.stack
                boundsBehavior: Flickable.StopAtBounds
                // Older stored units are read a page at a time as the list nears its end.
                readonly property bool nearEnd: contentHeight - (contentY - originY) - height < Math.max(height, 400)
                function readOnIfNearEnd() { if (nearEnd && homeModel.moreUnits) homeModel.loadMoreUnits() }
                onNearEndChanged: readOnIfNearEnd()
                Connections {
                    target: homeModel
                    function onMoreUnitsChanged() { Qt.callLater(stack.readOnIfNearEnd) }
                }
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn; width: 4; visible: stack.contentHeight > stack.height
                    onPressedChanged: stack.followTop = !pressed && stack.contentY <= stack.originY + 1
                }
                // A growing header extends the list upwards (the first card stays put), which would push the
                // live note box out of sight while it is dictated into: a list shown from its top stays at its top.
                property bool followTop: true
                onMovementStarted: followTop = false
                onMovementEnded: followTop = contentY <= originY + 1
                onOriginYChanged: if (followTop && !moving) contentY = originY
                header: Item {
                    width: stack.width
                    height: screen.liveBoxShown ? liveBox.implicitHeight + 6 : 0
                    visible: screen.liveBoxShown
                    ActiveDictationBox {
                        id: liveBox
                        width: parent.width - 6
                        recording: screen.recording
                        home: homeModel
                        grip: screen.wide
                        glowing: screen.isRecording && !screen.commandListening && !homeModel.stack.hasOpenUnit
                                 && screen.engagedRowId === ""
                        showDraft: !homeModel.stack.hasOpenUnit && !screen.commandListening && screen.engagedRowId === ""
                        showCaret: screen.engagedRowId === "" && screen.isRecording
                    }
                }
                delegate: Loader {
                    id: entry
                    readonly property var row: model
                    width: stack.width - 6
                    sourceComponent: row.open ? openBox : card
                    // A card reached by Tab scrolls into sight.
                    Connections {
                        target: entry.item
                        function onActiveFocusChanged() { if (entry.item.activeFocus) stack.positionViewAtIndex(index, ListView.Contain) }
                    }
                    Component {
                        id: openBox
                        OpenUnitBox { unit: entry.row; home: homeModel; recording: screen.recording }
                    }
                    Component {
                        id: card
                        ReceiptRow {
                            unit: entry.row
                            home: homeModel
                            recording: screen.recording
                            pageLook: homeModel.pageLook && entry.row.type === "dictation"
                            onRemovingByKeyboard: stack.focusCardAt(index)
                            onEngagedChangedFor: (rowId, engaged) => {
                                if (engaged) screen.engagedRowId = rowId
                                else if (screen.engagedRowId === rowId) screen.engagedRowId = ""
                            }
                        }
                    }
                }

                // After a card left by the keyboard (once the list has let it go): the card now at its place, else
                // the one before, else the record switch.
                property int focusAfterRemoval: -1
                function focusCardAt(i) { focusAfterRemoval = i }
                onCountChanged: if (focusAfterRemoval >= 0) Qt.callLater(takeFocusAfterRemoval)
                function takeFocusAfterRemoval() {
                    const i = focusAfterRemoval
                    if (i < 0) return
                    focusAfterRemoval = -1
                    const entry = count > 0 ? itemAtIndex(Math.min(i, count - 1)) : null
                    if (entry && entry.item) entry.item.forceActiveFocus(Qt.OtherFocusReason)
                    else recordControls.forceActiveFocus(Qt.OtherFocusReason)
                }
                function jumpToTop() { followTop = true; scrollTop.from = contentY; scrollTop.to = originY; scrollTop.restart() }
                NumberAnimation { id: scrollTop; target: stack; property: "contentY"; duration: 250; easing.type: Easing.OutCubic }
                // A new unit (other than the one the session asked to keep still) brings the list back to its top.
                Connections {
                    target: homeModel.stack
                    function onRowsInserted(parent, first, last) {
                        if (homeModel.stack.readingPage()) return // older units read behind the list
                        const suppressed = screen.units ? screen.units.snapSuppressedUnit : -1
                        for (let r = first; r <= last; ++r)
                            if (homeModel.stack.unitIdAt(r) !== suppressed) { stack.jumpToTop(); return }
                    }
                }
                Connections {
                    target: screen.units
                    function onUnitStackSnapChanged() { stack.jumpToTop() }
                }
            }

            ColumnLayout {
                objectName: "unitWindowEmpty"
                anchors.centerIn: parent
                visible: homeModel.stack.count === 0 && !screen.liveBoxShown && !screen.showChrome
                spacing: 10
                Icon { Layout.alignment: Qt.AlignHCenter; name: "mic_none"; size: 44; color: Theme.tertiaryText }
                StyledText {
                    objectName: "tapOnToStart"
                    Layout.alignment: Qt.AlignHCenter
                    // The switch has no "On": its segment that starts dictating is "Dictate".
                    text: "Tap Dictate to start"
                    color: Theme.secondaryText
                }
            }
        }

        // Error lines.
        StyledText {
            id: recordingError
            objectName: "recordingError"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 6
            horizontalAlignment: Text.AlignHCenter
            text: screen.recording ? screen.recording.errorMessage : ""
            textStyle: Theme.footnote
            color: Theme.destructive
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        MicChoiceLink { message: screen.recording ? screen.recording.errorMessage : "" }
        StyledText {
            id: segmentError
            objectName: "segmentError"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            text: screen.side ? screen.side.segmentErrorMessage : ""
            textStyle: Theme.footnote
            color: Theme.destructive
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        StyledText {
            id: wordCount
            objectName: "wordCount"
            visible: screen.isRecording && screen.editor !== null
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: screen.editor ? HomeText.wordCountText(screen.editor.text) : ""
            textStyle: Theme.footnote
            color: Theme.secondaryText
        }
        RowLayout {
            id: backgroundChip
            objectName: "backgroundChip"
            visible: screen.side !== null && screen.side.transcribingInBackground >= 1
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 6
            BusyIndicator { running: parent.visible; implicitWidth: 16; implicitHeight: 16; padding: 0 }
            StyledText {
                text: "Finishing transcription in the background…"
                textStyle: Theme.footnote
                color: Theme.secondaryText
            }
        }
        Item { implicitHeight: 8 }
        RecordControls {
            id: recordControls
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: screen.wide ? Math.min(480, parent.width) : Math.min(560, screen.width * 0.85, parent.width)
            mode: HomeText.recordMode(screen.isRecording, screen.commandListening)
            onOffTapped: if (screen.isRecording) screen.recording.endRecording()
            onCommandsTapped: if (screen.recording) screen.recording.beginCommandListening()
            onDictateTapped: if (screen.recording && mode !== "dictate") screen.recording.resumeDictation()
            onStartStopPressed: screen.startOrStop()
        }
        RecordingChrome {
            visible: screen.showChrome
            Layout.fillWidth: true
            Layout.topMargin: 8
            levels: homeModel.levels
            micLost: screen.side ? screen.side.micLost : false
            signalSeen: screen.side ? screen.side.micSignalSeen : false
        }
        Item { implicitHeight: 16 }
    }

    CountdownOverlay {
        anchors.fill: parent
        count: homeModel.countdown
        onCancelled: homeModel.cancelCountdown()
        onStartNow: homeModel.startNow()
    }
}
