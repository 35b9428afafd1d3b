import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// "Ask Claude": a chat with Anthropic's Claude over the user's own key. Without a stored key the page asks
// for one; with it, the conversation (kept for as long as the app runs), a "thinking" line while a reply is
// awaited, the last error with a retry, and the input bar. Enter sends, Shift+Enter starts a new line.
ScreenPage {
    id: screen
    objectName: "claudeScreen"
    readonly property ClaudeChatController chat: App.assistants.claudeChat
    readonly property bool hasKey: chat.settings.hasKey
    readonly property bool wide: width >= 600
    navBar.trailing: [
        TextButton {
            objectName: "claudeNew"
            visible: screen.hasKey && screen.chat.hasMessages
            text: "New"
            onClicked: screen.chat.clear()
        }
    ]

    // The keyboard lands where the user types next: the key field, or the message field once a key is stored.
    function focusEntry() { if (hasKey) input.forceActiveFocus(); else keyField.forceActiveFocus() }
    onHasKeyChanged: Qt.callLater(focusEntry)
    Component.onCompleted: Qt.callLater(focusEntry)

    function sendInput() {
        const text = input.text.trim()
        if (text.length === 0 || chat.sending) return
        chat.send(text)
        input.text = ""
    }
    // After the next frame, so that the new bubble has its height.
    function scrollToEnd() { Qt.callLater(() => scrollAnim.restart()) }
    Connections {
        target: screen.chat
        function onConversationGrew() { screen.scrollToEnd() }
    }

    // ---- the key prompt ----
    Flickable {
        objectName: "claudeKeyPrompt"
        anchors.fill: parent
        visible: !screen.hasKey
        contentHeight: prompt.implicitHeight + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: prompt
            y: 32
            x: (parent.width - width) / 2
            width: Math.min(parent.width - 40, 520)
            spacing: 14
            Icon { name: "key"; size: 44; color: Theme.accent; Layout.alignment: Qt.AlignHCenter }
            StyledText {
                objectName: "claudeKeyHeading"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Connect your Anthropic key"
                textStyle: Theme.title2
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
            }
            StyledText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Ask Claude uses YOUR Anthropic API key (your billing). It is stored securely on this device only — never uploaded. Create a key in the Anthropic Console (console.anthropic.com → API Keys)."
                color: Theme.secondaryText
                textStyle: Theme.subhead
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
            SettingsTextField {
                id: keyField
                objectName: "claudeKeyField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                monospace: true
                placeholderText: "Paste your Anthropic API key"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
                accessibleName: "Anthropic API key"
                onAccepted: saveKey.clicked()
            }
            FocusButton {
                id: saveKey
                objectName: "claudeSaveKey"
                Layout.fillWidth: true
                filled: true
                text: "Save & start chatting"
                busy: screen.chat.savingKey
                onClicked: { screen.chat.saveKey(keyField.text); keyField.text = "" }
            }
            StyledText {
                objectName: "claudeKeyError"
                visible: text.length > 0
                Layout.fillWidth: true
                text: screen.hasKey ? "" : screen.chat.error
                color: Theme.destructive
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
        }
    }

    // ---- the chat ----
    ColumnLayout {
        anchors.fill: parent
        visible: screen.hasKey
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "claudeMessages"
                anchors.fill: parent
                clip: true
                model: screen.chat.messages
                spacing: 10
                topMargin: 16
                bottomMargin: 16
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                readonly property real side: screen.wide ? 24 : 12
                delegate: Item {
                    id: row
                    required property string content
                    required property bool fromUser
                    width: list.width
                    implicitHeight: bubble.height
                    Rectangle {
                        id: bubble
                        objectName: row.fromUser ? "userBubble" : "claudeBubble"
                        readonly property real maxWidth: (list.width - 2 * list.side) * 0.82
                        width: Math.min(maxWidth, bubbleText.implicitWidth + 28)
                        height: bubbleText.implicitHeight + 20
                        x: row.fromUser ? list.width - list.side - width : list.side
                        radius: 18
                        color: row.fromUser ? Theme.accent : Theme.raisedSurface
                        TextEdit {
                            id: bubbleText
                            objectName: "bubbleText"
                            x: 14
                            y: 10
                            width: bubble.maxWidth - 28
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.Wrap
                            text: row.content
                            color: row.fromUser ? "#FFFFFFFF" : Theme.primaryText
                            selectionColor: row.fromUser ? "#66FFFFFF" : Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body.size
                            Accessible.role: Accessible.StaticText
                            Accessible.name: (row.fromUser ? "You: " : "Claude: ") + row.content
                        }
                    }
                }
                NumberAnimation {
                    id: scrollAnim
                    target: list
                    property: "contentY"
                    to: Math.max(-list.topMargin, list.contentHeight + list.bottomMargin - list.height)
                    duration: 300
                    easing.type: Easing.OutCubic
                }
            }
            ColumnLayout {
                objectName: "claudeEmpty"
                visible: !screen.chat.hasMessages
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 440)
                spacing: 12
                Icon { name: "auto_awesome"; size: 44; color: Theme.accent; Layout.alignment: Qt.AlignHCenter }
                StyledText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Ask Claude anything — dictate or type your message below and send. Your conversation stays in this thread."
                    color: Theme.secondaryText
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                }
            }
        }
        RowLayout {
            objectName: "claudeThinking"
            visible: screen.chat.sending
            Layout.leftMargin: list.side
            Layout.bottomMargin: 6
            spacing: 8
            BusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
            StyledText { text: "Claude is thinking…"; textStyle: Theme.footnote; color: Theme.secondaryText }
        }
        Rectangle {
            objectName: "claudeErrorBand"
            visible: screen.chat.error.length > 0
            Layout.fillWidth: true
            implicitHeight: errorRow.implicitHeight + 16
            color: Theme.dark ? "#33FF453A" : "#1FFF3B30"
            RowLayout {
                id: errorRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: list.side
                anchors.rightMargin: list.side
                StyledText {
                    objectName: "claudeError"
                    Layout.fillWidth: true
                    text: screen.chat.error
                    color: Theme.destructive
                    textStyle: Theme.subhead
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                }
                FocusButton {
                    objectName: "claudeRetry"
                    visible: screen.chat.canRetry
                    text: "Retry"
                    accessibleName: "Send the message again"
                    onClicked: screen.chat.retry()
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: inputRow.implicitHeight + 16
            color: Theme.bar
            Rectangle { width: parent.width; height: 1; color: Theme.separator }
            RowLayout {
                id: inputRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: list.side
                anchors.rightMargin: list.side
                spacing: 8
                ScrollView {
                    Layout.fillWidth: true
                    // One to six lines.
                    Layout.preferredHeight: Math.min(input.implicitHeight, input.lineHeight * 6 + input.topPadding + input.bottomPadding)
                    TextArea {
                        id: input
                        objectName: "claudeInput"
                        readonly property real lineHeight: Math.ceil(font.pixelSize * 1.3)
                        placeholderText: "Message Claude — or dictate it"
                        placeholderTextColor: Theme.tertiaryText
                        color: Theme.primaryText
                        wrapMode: TextEdit.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body.size
                        inputMethodHints: Qt.ImhNone
                        focus: true
                        Accessible.name: "Message to Claude"
                        background: Rectangle {
                            radius: 18
                            color: Theme.raisedSurface
                            border.width: input.activeFocus ? 2 : 1
                            border.color: input.activeFocus ? Theme.accent : Theme.separator
                        }
                        leftPadding: 14
                        rightPadding: 14
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                            screen.sendInput()
                        }
                        Keys.onEnterPressed: screen.sendInput()
                    }
                }
                Rectangle {
                    id: sendButton
                    objectName: "claudeSend"
                    readonly property bool usable: !screen.chat.sending && input.text.trim().length > 0
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 20
                    color: Theme.accent
                    opacity: usable ? 1 : 0.4
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: "Send"
                    Keys.onReturnPressed: screen.sendInput()
                    Keys.onSpacePressed: screen.sendInput()
                    Icon { anchors.centerIn: parent; name: "arrow_upward"; color: "#FFFFFFFF" }
                    MouseArea { anchors.fill: parent; enabled: !screen.chat.sending; onClicked: screen.sendInput() }
                    FocusRing { radius: 22 }
                }
            }
        }
    }
}
