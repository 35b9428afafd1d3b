import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Settings: one scrolling page of sections. A section is one file (a SettingsSection) and one line below; a
// later feature adds its own section the same way. Tab moves through every control in reading order and the
// page scrolls to keep the focused one in sight. `extra.open: "microphone"` opens the microphone picker at
// once (the home screen's "choose another microphone").
ScreenPage {
    id: screen
    objectName: "settingsScreen"
    color: Theme.groupedBackground
    readonly property alias settings: model
    readonly property bool wide: width >= 600

    SettingsModel {
        id: model
        objectName: "settingsModel"
        app: App
        onMessage: text => Shell.showSnackbar(text)
    }

    // Keeps the item that has the keyboard focus inside the visible part of the page.
    function ensureVisible(item) {
        if (!item) return
        let p = item
        while (p && p !== flick.contentItem) p = p.parent
        if (!p) return
        const top = item.mapToItem(flick.contentItem, 0, 0).y - 12
        const bottom = top + item.height + 24
        if (top < flick.contentY) flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), bottom - flick.height)
    }
    Connections {
        target: screen.Window.window
        function onActiveFocusItemChanged() { screen.ensureVisible(screen.Window.activeFocusItem) }
    }

    Flickable {
        id: flick
        objectName: "settingsFlick"
        anchors.fill: parent
        contentHeight: sections.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: sections
            y: 12
            x: (flick.width - width) / 2
            width: Math.min(flick.width - (screen.wide ? 48 : 24), 720)
            spacing: 22

            SpeechSection { page: screen }
            DisplaySection { page: screen }
            AppearanceSection { page: screen }
            ListeningSection { page: screen }
            StorageSection { page: screen }
            LibrarySyncSection { page: screen }
            AccountsSection { page: screen }
            VoiceCommandsSection { page: screen }
            DiagnosticsSection { page: screen }
            KeyboardSection { page: screen }
            LocalLlmSection { page: screen }
            ClaudeSection { page: screen }
            AdvancedSection { page: screen }
            VersionFooter { settings: model }
        }
    }
}
