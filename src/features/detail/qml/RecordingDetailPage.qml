import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// One recording in full: its title and transcript (saved as the user types), speakers, where it is kept,
// the listening flag, the player, a retry for a failed transcription, and move, file and delete. The detail
// route shows one; the pager shows one per recording. `recordingLeft` is raised once the page deleted its recording.
FocusScope {
    id: page
    property string recordingId
    readonly property RecordingDetailModel model: detail
    readonly property string heading: detail.heading
    signal recordingLeft()
    objectName: "recordingDetailPage"

    RecordingDetailModel {
        id: detail
        objectName: "recordingDetailModel"
        app: App
        recordingId: page.recordingId
        onMessage: text => Shell.showSnackbar(text)
        onRecordingLeft: page.recordingLeft()
    }

    // Takes the focus back from a text field on Escape, so that keys act on the page again.
    function leaveField() { focusHome.forceActiveFocus(Qt.OtherFocusReason) }
    function askDelete() {
        Shell.confirmDelete("It moves to the Trash — restorable for 30 days.", "Delete this recording?", "Delete",
                            ok => { if (ok) { playerCard.pause(); detail.deleteRecording() } })
    }
    // Pending edits are saved when the page goes (the model saves on destruction too; this keeps it early).
    Component.onDestruction: detail.saveNow()

    Item { id: focusHome; focus: true; Accessible.ignored: true }

    BusyIndicator {
        objectName: "detailLoading"
        anchors.centerIn: parent
        running: detail.status === RecordingDetailModel.Loading
        visible: running
    }
    StyledText {
        objectName: "detailMissing"
        visible: detail.status === RecordingDetailModel.NotFound || detail.status === RecordingDetailModel.Failed
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: detail.status === RecordingDetailModel.Failed ? detail.error : "Recording not found"
        color: detail.status === RecordingDetailModel.Failed ? Theme.destructive : Theme.secondaryText
    }

    Flickable {
        id: scroll
        objectName: "detailScroll"
        anchors.fill: parent
        visible: detail.status === RecordingDetailModel.Found
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { width: 6 }
        readonly property real sideMargin: width >= 600 ? 32 : 16

        // Keeps the control that takes the focus in sight.
        function reveal(item) {
            if (!item) return
            const p = item.mapToItem(column, 0, 0)
            if (p.y < contentY) contentY = Math.max(0, p.y - 12)
            else if (p.y + item.height > contentY + height)
                contentY = Math.min(contentHeight - height, p.y + item.height - height + 12)
        }
        Connections {
            target: page.Window.window
            function onActiveFocusItemChanged() {
                const item = page.Window.window ? page.Window.window.activeFocusItem : null
                if (item && column.contains && scroll.visible) {
                    let p = item
                    while (p && p !== column) p = p.parent
                    if (p === column) scroll.reveal(item)
                }
            }
        }

        ColumnLayout {
            id: column
            x: Math.max(scroll.sideMargin, (scroll.width - width) / 2)
            y: 16
            width: Math.min(760, scroll.width - 2 * scroll.sideMargin)
            spacing: 10

            StyledText {
                objectName: "detailHeading"
                Layout.fillWidth: true
                text: detail.heading
                textStyle: Theme.title1
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            DetailSectionHeader { text: "TRANSCRIPT" }
            DetailCard {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        spacing: 6
                        StyledText { text: "Title"; textStyle: Theme.footnote; color: Theme.secondaryText }
                        Icon { visible: detail.savedShown; name: "check"; size: 16; color: Theme.success }
                        StyledText {
                            objectName: "detailSaved"
                            visible: detail.savedShown
                            text: "Saved"
                            textStyle: Theme.footnote
                            color: Theme.success
                        }
                    }
                    SettingsTextField {
                        id: titleField
                        objectName: "detailTitleField"
                        Layout.fillWidth: true
                        accessibleName: "Title"
                        placeholderText: "Add a title"
                        text: detail.titleText
                        onTextEdited: detail.titleText = text
                        Keys.onEscapePressed: page.leaveField()
                        Keys.onReturnPressed: transcriptField.forceActiveFocus(Qt.TabFocusReason)
                        Keys.onEnterPressed: transcriptField.forceActiveFocus(Qt.TabFocusReason)
                    }
                    StyledText { text: "Transcript"; textStyle: Theme.footnote; color: Theme.secondaryText }
                    TextArea {
                        id: transcriptField
                        objectName: "detailTranscriptField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 3 * font.pixelSize * 1.4 + topPadding + bottomPadding
                        wrapMode: TextEdit.Wrap
                        placeholderText: "No transcript was captured for this recording."
                        placeholderTextColor: Theme.tertiaryText
                        color: Theme.primaryText
                        selectionColor: Theme.accent
                        selectedTextColor: "#FFFFFFFF"
                        selectByMouse: true
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body.size
                        padding: 10
                        text: detail.transcriptText
                        onTextChanged: if (text !== detail.transcriptText) detail.transcriptText = text
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "Transcript"
                        // Tab moves on instead of typing a tab into the transcript.
                        Keys.onTabPressed: event => { event.accepted = true; nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
                        Keys.onBacktabPressed: event => { event.accepted = true; nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
                        Keys.onEscapePressed: page.leaveField()
                        background: Rectangle {
                            radius: 8
                            color: Theme.raisedSurface
                            border.width: transcriptField.activeFocus ? 2 : 1
                            border.color: transcriptField.activeFocus ? Theme.accent : Theme.separator
                        }
                    }
                }
            }

            DetailSectionHeader { text: "SPEAKERS"; visible: detail.speakerTurns.length > 0 }
            DetailCard {
                objectName: "detailSpeakers"
                visible: detail.speakerTurns.length > 0
                Layout.fillWidth: true
                Repeater {
                    model: detail.speakerTurns
                    RowLayout {
                        id: turn
                        required property var modelData
                        required property int index
                        objectName: "speakerTurn"
                        Layout.fillWidth: true
                        spacing: 10
                        DetailIconButton {
                            objectName: "speakerTurnPlay"
                            visible: playerCard.visible
                            icon: playerCard.playingTurn === turn.index && playerCard.playing ? "pause" : "play_arrow"
                            accessibleName: (playerCard.playingTurn === turn.index && playerCard.playing ? "Pause " : "Play ")
                                            + turn.modelData.speaker + " at " + turn.modelData.start.substring(2)
                            enabled: playerCard.canPlay
                            Layout.alignment: Qt.AlignTop
                            onClicked: playerCard.playTurn(turn.index, turn.modelData.startMs, turn.modelData.endMs)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            StyledText {
                                text: turn.modelData.speaker + " " + turn.modelData.start
                                textStyle: Theme.footnote
                                font.weight: Font.DemiBold
                                color: Theme.secondaryText
                            }
                            StyledText {
                                objectName: "speakerTurnText"
                                Layout.fillWidth: true
                                text: turn.modelData.text
                                wrapMode: Text.WordWrap
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 6
                Icon { name: "folder"; size: 18 }
                StyledText {
                    objectName: "detailMeta"
                    Layout.fillWidth: true
                    text: detail.metaText
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                    wrapMode: Text.WordWrap
                }
            }

            Flow {
                objectName: "detailFolders"
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: detail.folders
                    Rectangle {
                        required property var modelData
                        objectName: "detailFolderChip"
                        height: 30
                        width: chipRow.implicitWidth + 20
                        radius: 15
                        color: Theme.accentFill
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "In folder " + modelData.name
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            Icon { name: "folder"; size: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                            StyledText {
                                text: modelData.name
                                textStyle: Theme.footnote
                                color: Theme.accent
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
                FocusButton {
                    id: addToFolder
                    objectName: "detailAddToFolder"
                    text: "+ Add to Folder…"
                    accessibleName: "Add to folder"
                    enabled: detail.folderChoices.length > 0
                    onClicked: folderSheet.open()
                }
            }

            FocusButton {
                id: listenButton
                objectName: "detailListen"
                Layout.fillWidth: true
                implicitHeight: 44
                role: Accessible.CheckBox
                checked: detail.listen
                text: ""
                accessibleName: detail.listen ? "In your listening list" : "Add to listening list"
                onClicked: detail.toggleListen()
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Icon { name: "headphones"; color: Theme.accent }
                    StyledText {
                        objectName: "detailListenText"
                        Layout.fillWidth: true
                        text: listenButton.accessibleName
                        color: Theme.accent
                    }
                    Icon { visible: detail.listen; name: "check"; color: Theme.accent }
                }
            }

            ReadAloudControl {
                objectName: "detailReadAloud"
                Layout.fillWidth: true
                recordingId: page.recordingId
                text: detail.transcriptText
            }

            DetailPlayerCard {
                id: playerCard
                objectName: "detailPlayer"
                Layout.fillWidth: true
                visible: detail.hasAudio
                model: detail
            }

            DetailCard {
                objectName: "detailRetry"
                visible: detail.showRetry
                Layout.fillWidth: true
                StyledText { text: "Transcription didn't finish"; textStyle: Theme.headline }
                StyledText {
                    objectName: "detailRetryText"
                    Layout.fillWidth: true
                    text: detail.retryText
                    wrapMode: Text.WordWrap
                    textStyle: Theme.subhead
                    color: Theme.secondaryText
                }
                StyledText {
                    objectName: "detailRetryEngine"
                    text: detail.retryUsesWhisper ? "Engine: Whisper (OpenAI)" : "Engine: On-device (offline)"
                    textStyle: Theme.footnote
                    color: Theme.secondaryText
                }
                FocusButton {
                    objectName: "detailRetryButton"
                    Layout.fillWidth: true
                    filled: true
                    busy: detail.retrying
                    enabled: !detail.retrying
                    text: "Retry transcription"
                    onClicked: detail.retry()
                }
                StyledText {
                    objectName: "detailRetryError"
                    visible: detail.retryError.length > 0
                    Layout.fillWidth: true
                    text: detail.retryError
                    color: Theme.destructive
                    wrapMode: Text.WordWrap
                }
            }

            DetailSummarySection { recordingId: page.recordingId }

            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8
                FocusButton {
                    id: moveButton
                    objectName: "detailMoveToProject"
                    text: "Move to Project…"
                    onClicked: projectSheet.open()
                }
                FocusButton {
                    id: deleteButton
                    objectName: "detailDelete"
                    text: "Delete"
                    accessibleName: "Delete recording"
                    destructive: true
                    onClicked: page.askDelete()
                }
            }
        }
    }

    HomeSheet {
        id: projectSheet
        objectName: "detailProjectSheet"
        title: "Move to Project"
        returnFocus: moveButton
        Repeater {
            model: detail.projects
            PickerRow {
                required property var modelData
                objectName: "detailProjectRow"
                icon: "folder"
                title: modelData.name
                checked: modelData.current
                onTapped: { projectSheet.close(); detail.moveToProject(modelData.id) }
            }
        }
    }
    HomeSheet {
        id: folderSheet
        objectName: "detailFolderSheet"
        title: "Add to Folder"
        returnFocus: addToFolder
        Repeater {
            model: detail.folderChoices
            PickerRow {
                required property var modelData
                objectName: "detailFolderRow"
                icon: "folder"
                title: modelData.name
                onTapped: { folderSheet.close(); detail.fileInto(modelData.id) }
            }
        }
    }
}
