import QtQuick
import Quorlin
import QtQuick.Controls
import QtQuick.Layouts

ScreenPage {
    id: screen
    objectName: "diagnosticsScreen"
    navBar.trailing: [
        TextButton { objectName: "copyButton"; text: "Copy"; onClicked: diagnostics.copyToClipboard() },
        TextButton { objectName: "clearButton"; text: "Clear"; onClicked: clearDialog.open() }
    ]

    DiagnosticsModel {
        id: diagnostics
        onCopied: lines => {
            copiedDialog.text = lines + " log lines copied to clipboard (error log + transcript formatting log)."
            copiedDialog.open()
        }
        onMessage: text => Shell.showSnackbar(text)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Text {
            objectName: "savedAt"
            text: "Saved at: " + diagnostics.savedAt
            font.family: "monospace"
            font.pixelSize: 11
            color: Theme.secondaryText
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
        StyledText {
            objectName: "emptyText"
            visible: diagnostics.count === 0
            text: "No diagnostic events yet. Errors from cloud sync, OneNote, and OAuth will show up here as they happen."
            wrapMode: Text.WordWrap
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
        ListView {
            objectName: "entryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: diagnostics
            delegate: Rectangle {
                width: ListView.view.width
                height: entryColumn.implicitHeight + 16
                radius: 8
                color: Theme.surface
                ColumnLayout {
                    id: entryColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        Rectangle {
                            readonly property color tone: level === "ERROR" ? Theme.destructive
                                                        : level === "WARN" ? Theme.warning : Theme.secondaryText
                            color: Qt.rgba(tone.r, tone.g, tone.b, 0.15)
                            radius: 4
                            implicitWidth: badge.implicitWidth + 10
                            implicitHeight: badge.implicitHeight + 4
                            StyledText { id: badge; anchors.centerIn: parent; text: level; textStyle: Theme.caption; color: parent.tone; font.weight: Font.DemiBold }
                        }
                        StyledText { text: time; textStyle: Theme.caption; color: Theme.secondaryText }
                        StyledText { text: tag; textStyle: Theme.footnote; font.weight: Font.Bold; Layout.fillWidth: true }
                    }
                    StyledText { text: message; textStyle: Theme.footnote; wrapMode: Text.WordWrap; elide: Text.ElideNone; Layout.fillWidth: true }
                    Text {
                        visible: error.length > 0
                        text: error
                        font.family: "monospace"
                        font.pixelSize: 11
                        color: Theme.secondaryText
                        wrapMode: Text.WrapAnywhere
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Dialog {
        id: copiedDialog
        objectName: "copiedDialog"
        property alias text: copiedText.text
        title: "Copied"
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Ok
        StyledText { id: copiedText; wrapMode: Text.WordWrap; width: 280 }
    }
    Dialog {
        id: clearDialog
        objectName: "clearDialog"
        title: "Clear log?"
        modal: true
        anchors.centerIn: Overlay.overlay
        StyledText {
            text: "All recorded diagnostic events will be discarded. This cannot be undone."
            wrapMode: Text.WordWrap
            width: 280
        }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Clear"; palette.buttonText: Theme.destructive; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: diagnostics.clearLogs()
    }
}
