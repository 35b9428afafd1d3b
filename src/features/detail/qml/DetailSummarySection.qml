import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The recording's summary from the local language model: the stored one (overview, key ideas, action items,
// the model that wrote it) with "Regenerate", or the explanation and "Summarize"; progress and errors.
ColumnLayout {
    id: section
    property string recordingId
    readonly property RecordingSummaryModel model: summary
    Layout.fillWidth: true
    spacing: 6

    RecordingSummaryModel {
        id: summary
        objectName: "recordingSummaryModel"
        app: App
        recordingId: section.recordingId
    }

    RowLayout {
        Layout.fillWidth: true
        DetailSectionHeader { text: "SUMMARY"; Layout.fillWidth: true }
        FocusButton {
            objectName: "summaryRegenerate"
            visible: summary.hasSummary && !summary.summarizing
            Layout.topMargin: 8
            text: "Regenerate"
            onClicked: summary.summarize()
        }
    }
    DetailCard {
        objectName: "detailSummary"
        Layout.fillWidth: true
        RowLayout {
            visible: summary.summarizing
            spacing: 10
            BusyIndicator { running: summary.summarizing; implicitWidth: 24; implicitHeight: 24 }
            StyledText {
                objectName: "summaryProgress"
                Layout.fillWidth: true
                text: summary.progress.length > 0 ? summary.progress : "Asking your local LLM to summarize the transcript…"
                color: Theme.secondaryText
                wrapMode: Text.WordWrap
            }
        }
        StyledText {
            objectName: "summaryOverview"
            visible: summary.hasSummary && !summary.summarizing
            Layout.fillWidth: true
            text: summary.summary
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        Repeater {
            model: summary.summarizing || !summary.hasSummary ? [] : [
                { objectName: "summaryKeyIdeas", heading: "KEY IDEAS", items: summary.keyIdeas },
                { objectName: "summaryActions", heading: "ACTION ITEMS", items: summary.actionItems }
            ]
            delegate: ColumnLayout {
                required property var modelData
                objectName: modelData.objectName
                visible: modelData.items.length > 0
                Layout.fillWidth: true
                spacing: 4
                StyledText {
                    text: modelData.heading
                    textStyle: Theme.footnote
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
                Repeater {
                    model: modelData.items
                    delegate: RowLayout {
                        required property string modelData
                        Layout.fillWidth: true
                        spacing: 8
                        StyledText { text: "•"; Layout.alignment: Qt.AlignTop; color: Theme.secondaryText }
                        StyledText {
                            objectName: "summaryBullet"
                            Layout.fillWidth: true
                            text: modelData
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                        }
                    }
                }
            }
        }
        StyledText {
            objectName: "summaryGeneratedBy"
            visible: summary.hasSummary && !summary.summarizing && text.length > 0
            text: summary.generatedBy
            textStyle: Theme.footnote
            color: Theme.secondaryText
        }
        StyledText {
            objectName: "summaryExplanation"
            visible: !summary.hasSummary && !summary.summarizing
            Layout.fillWidth: true
            text: "Generate a 1-2 sentence summary plus a list of action items using your local Ollama server. Transcript stays on your network — never sent to a cloud LLM."
            textStyle: Theme.subhead
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        FocusButton {
            objectName: "summarizeButton"
            visible: !summary.hasSummary && !summary.summarizing
            Layout.fillWidth: true
            filled: true
            enabled: summary.canSummarize
            text: "Summarize"
            onClicked: summary.summarize()
        }
        StyledText {
            objectName: "summaryError"
            visible: summary.error.length > 0 && !summary.summarizing
            Layout.fillWidth: true
            text: summary.error
            color: Theme.destructive
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
    }
}
