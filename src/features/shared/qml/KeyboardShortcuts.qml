pragma Singleton
import QtQuick

// Every keyboard shortcut of the window, in the order the shortcuts sheet lists them. The frame's
// `AppShortcuts`, the home screen and the screens' own keys implement them; this is the one list users read.
QtObject {
    readonly property var all: [
        { keys: "Space", action: "Start or stop recording (when no text field has the focus)" },
        { keys: "Ctrl+N", action: "New note" },
        { keys: "Ctrl+F", action: "Search the library" },
        { keys: "Delete", action: "Delete the focused card or row (asks first)" },
        { keys: "Ctrl+,", action: "Settings" },
        { keys: "Ctrl+Q", action: "Quit (a running recording is saved first)" },
        { keys: "F1  or  Ctrl+/", action: "Keyboard shortcuts" },
        { keys: "Tab  /  Shift+Tab", action: "Move the focus to the next or previous control" },
        { keys: "Enter", action: "Open, press or edit the focused item" },
        { keys: "Escape", action: "Leave the text of a note, close a sheet" },
        { keys: "Left  /  Right", action: "Previous or next recording in the pager; mode on the record switch" },
        { keys: "Alt+Up  /  Alt+Down", action: "Move the focused item up or down in a folder" }
    ]
}
