import QtQuick
import QtQuick.Layouts
import Quorlin

// The way to the keyboard shortcuts for mouse users (F1 or Ctrl+/ show them anywhere).
SettingsSection {
    objectName: "keyboardSection"
    title: "KEYBOARD"

    SettingsRow {
        objectName: "shortcutsRow"
        icon: "keyboard"
        title: "Keyboard shortcuts"
        subtitle: "Space records, Ctrl+N starts a new note, Ctrl+, opens Settings. F1 or Ctrl+/ lists them all anywhere."
        onActivated: Shell.showShortcuts()
    }
}
