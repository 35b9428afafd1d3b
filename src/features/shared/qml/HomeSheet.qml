import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// A bottom sheet with a title and "Done": the pickers' frame. It rises from the bottom edge of the window,
// at most 560 pixels wide and three quarters of the window high; the content scrolls when it is longer.
// It takes the keyboard focus while open (the chosen row first, else "Done"; Tab stays inside), Escape closes
// it, and the focus then goes back to `returnFocus`, the control that opened it.
Popup {
    id: sheet
    property string title
    property Item returnFocus: null
    default property alias content: column.data
    // Shown over the whole window: the overlay, or any item that fills the window.
    parent: Overlay.overlay
    readonly property real frameWidth: parent ? parent.width : 400
    readonly property real frameHeight: parent ? parent.height : 600
    modal: true
    width: Math.min(frameWidth, 560)
    height: Math.min(frameHeight * 0.75, header.height + column.implicitHeight + 24)
    x: (frameWidth - width) / 2
    y: frameHeight - height
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true
    onOpened: {
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            if (child.visible && child.checked === true && child.activeFocusOnTab) {
                child.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        done.forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: if (returnFocus) returnFocus.forceActiveFocus(Qt.OtherFocusReason)
    background: Rectangle {
        color: Theme.surface
        radius: 14
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
    }
    enter: Transition { NumberAnimation { property: "y"; from: sheet.frameHeight; duration: 220; easing.type: Easing.OutCubic } }

    contentItem: ColumnLayout {
        spacing: 0
        Item {
            id: header
            Layout.fillWidth: true
            implicitHeight: 52
            StyledText {
                anchors.centerIn: parent
                text: sheet.title
                textStyle: Theme.headline
            }
            FocusButton {
                id: done
                objectName: "sheetDone"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                accessibleName: "Done, close " + sheet.title
                onClicked: sheet.close()
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: column
                width: parent.width
                spacing: 0
            }
        }
    }
}
