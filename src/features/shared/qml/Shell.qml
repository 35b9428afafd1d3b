pragma Singleton
import QtQuick

// What the frame offers to every screen: whether the drawer frame is in use, the drawer, the snackbar,
// the delete confirmation and the keyboard shortcuts sheet. The frame (AdaptiveScaffold) fills in the handlers.
QtObject {
    property bool drawerFrame: false
    property var _openDrawer: null
    property var _snackbar: null
    property var _confirm: null
    property var _shortcuts: null
    // Controls at the bottom of the current screen that snackbars must not cover (the home screen's record
    // switch); null: the usual place, 40 pixels above the bottom.
    property Item snackbarClearOf: null

    function openDrawer() { if (_openDrawer) _openDrawer() }
    // The keyboard shortcuts sheet.
    function showShortcuts() { if (_shortcuts) _shortcuts() }
    // Transient message; nothing happens when no frame is shown.
    function showSnackbar(message) { if (_snackbar) _snackbar(message) }
    // Calls onResult(true) only when the user confirms; dismissing counts as cancel.
    function confirmDelete(message, title, confirmLabel, onResult) {
        if (_confirm) _confirm(message, title, confirmLabel || "Delete", onResult)
        else onResult(false)
    }
}
