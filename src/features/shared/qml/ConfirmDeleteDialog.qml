import QtQuick
import Quorlin
import QtQuick.Controls
import QtQuick.Layouts

// Asks before deleting: title, message, "Cancel" and a destructive confirm button. Closing the dialog any
// other way counts as cancel.
Dialog {
    id: dialog
    objectName: "confirmDeleteDialog"
    property string message
    property string confirmLabel: "Delete"
    property var _onResult: null
    property bool _confirmed: false

    // The control that asked, which gets the keyboard focus back (the window when it is gone meanwhile).
    property Item _returnFocus: null

    function ask(msg, heading, label, onResult) {
        _returnFocus = Overlay.overlay && Overlay.overlay.Window.window ? Overlay.overlay.Window.window.activeFocusItem : null
        message = msg
        title = heading
        confirmLabel = label
        _onResult = onResult
        _confirmed = false
        open()
    }

    modal: true
    // Opened from the keyboard, the safe choice has the focus: Tab moves to the confirm button.
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, (Overlay.overlay ? Overlay.overlay.width : 352) - 32)
    background: Rectangle { color: Theme.surface; radius: 14 }
    header: StyledText {
        text: dialog.title
        textStyle: Theme.headline
        horizontalAlignment: Text.AlignHCenter
        topPadding: 18
    }
    // The whole message, however many lines it takes: never elided.
    contentItem: StyledText {
        text: dialog.message
        textStyle: Theme.footnote
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        horizontalAlignment: Text.AlignHCenter
    }
    footer: RowLayout {
        spacing: 0
        TextButton {
            id: cancelButton
            objectName: "confirmCancel"
            text: "Cancel"
            Layout.fillWidth: true
            onClicked: dialog.close()
        }
        TextButton {
            objectName: "confirmAccept"
            text: dialog.confirmLabel
            destructive: true
            Layout.fillWidth: true
            onClicked: { dialog._confirmed = true; dialog.close() }
        }
    }
    onClosed: {
        const cb = _onResult
        _onResult = null
        const back = _returnFocus
        _returnFocus = null
        if (back && back.visible) back.forceActiveFocus(Qt.OtherFocusReason)
        else if (Overlay.overlay && Overlay.overlay.Window.window) Overlay.overlay.Window.window.contentItem.forceActiveFocus()
        if (cb) cb(_confirmed)
    }
}
