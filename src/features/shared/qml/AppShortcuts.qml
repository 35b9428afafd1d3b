import QtQuick
import Quorlin

// The window's keyboard shortcuts (listed for users in KeyboardShortcuts). The current page may take one over
// by defining its function: the home screen starts a new note on its own recording controller, and owns Space.
Item {
    id: keys
    property Item page: null
    // Opens the shortcuts sheet.
    signal shortcutsRequested()

    readonly property Item focused: Window.activeFocusItem
    readonly property bool textFieldFocused: focused !== null && focused !== undefined
                                             && typeof focused.cursorPosition === "number"

    function newNote() {
        if (page && typeof page.newNote === "function") return page.newNote()
        if (App.router.location !== "/") App.router.go("/")
        if (App.recording) App.recording.triggerUnitActionNamed("newDictation")
    }

    // Space records unless a text field has the focus or a control that Tab reached does (off the home screen
    // buttons, switches and rows answer Space themselves). The home screen has its own Space.
    Shortcut {
        sequence: "Space"
        enabled: !(keys.page && keys.page.ownsSpace === true) && !keys.textFieldFocused
                 && !(keys.focused && keys.focused.activeFocusOnTab) && App.recording !== null
        onActivated: App.recording.startOrStop()
    }
    Shortcut {
        sequence: "Ctrl+N"
        onActivated: keys.newNote()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: if (App.router.location !== "/settings") App.router.push("/settings")
    }
    // Closing the window goes through the quit guard, which finishes a running recording first.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: keys.Window.window.close()
    }
    Shortcut {
        sequences: ["F1", "Ctrl+/"]
        onActivated: keys.shortcutsRequested()
    }
}
