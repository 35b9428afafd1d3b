import QtQuick
import QtQuick.Controls.Basic
import Quorlin

// The text area of a note: Tab and Shift+Tab move the focus on as everywhere else in the window instead of
// typing a tab character into the note, and Escape leaves the text (the window's shortcuts, Space among them,
// work again).
TextArea {
    id: field
    Keys.onTabPressed: event => { field._moveFocus(true); event.accepted = true }
    Keys.onBacktabPressed: event => { field._moveFocus(false); event.accepted = true }
    Keys.onEscapePressed: event => {
        field.focus = false
        if (field.Window.contentItem) field.Window.contentItem.forceActiveFocus()
        event.accepted = true
    }
    function _moveFocus(forward) {
        const next = field.nextItemInFocusChain(forward)
        if (next && next !== field) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
