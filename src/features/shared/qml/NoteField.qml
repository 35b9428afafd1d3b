import QtQuick
import QtQuick.Controls.Basic
import Quorlin

// The text area of a note: Tab and Shift+Tab move the focus on as everywhere else in the window instead of
// typing a tab character into the note, and Escape leaves the text (the window's shortcuts, Space among them,
// work again). A card's note gives the focus back to its card (`leaveTo`), so Tab goes on from there.
TextArea {
    id: field
    property Item leaveTo: null
    Keys.onTabPressed: event => { field._moveFocus(true); event.accepted = true }
    Keys.onBacktabPressed: event => { field._moveFocus(false); event.accepted = true }
    Keys.onEscapePressed: event => {
        field.focus = false
        if (field.leaveTo) field.leaveTo.forceActiveFocus(Qt.OtherFocusReason)
        else if (field.Window.contentItem) field.Window.contentItem.forceActiveFocus()
        event.accepted = true
    }
    function _moveFocus(forward) {
        const next = field.nextItemInFocusChain(forward)
        if (next && next !== field) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
