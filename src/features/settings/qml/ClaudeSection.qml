import QtQuick
import QtQuick.Layouts
import Quorlin

// Ask Claude's key: whether one is stored (only in the protected store, never shown) and a way to remove it;
// the key itself is entered on the Ask Claude screen.
SettingsSection {
    id: section
    objectName: "claudeSection"
    title: "ASK CLAUDE"
    readonly property var chat: App.assistants.claudeChat
    readonly property bool hasKey: chat.settings.hasKey

    SettingsRow {
        objectName: "claudeRow"
        icon: "auto_awesome"
        title: "Ask Claude"
        subtitle: section.hasKey ? "Your Anthropic key is saved on this device."
                                 : "Chat with Claude using your own Anthropic API key. Add it on the Ask Claude screen."
        onActivated: App.router.go("/claude")
    }
    FocusButton {
        objectName: "removeClaudeKey"
        visible: section.hasKey
        Layout.leftMargin: 8
        Layout.bottomMargin: 6
        text: "Remove key"
        accessibleName: "Remove the Anthropic key"
        destructive: true
        onClicked: section.chat.saveKey("")
    }
}
