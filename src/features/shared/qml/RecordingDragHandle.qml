import QtQuick
import QtQuick.Controls
import Quorlin

// The grip beside a stored card on wide layouts: dragging it carries the recording (Drag.keys
// ["quorlin/recording"] with its `recordingId`) onto a folder or the Trash row of the sidebar, showing a small
// card with its text; the grip dims to 25% and the folder rows light up while the drag lasts. A tap runs the
// row's tap action.
Item {
    id: handle
    property string recordingId
    property string text
    property RecordingCardActions actions: null
    signal tapped()
    objectName: "recordingDragHandle"
    implicitWidth: 32
    Accessible.role: Accessible.Button
    Accessible.name: "Drag to a folder"

    Icon {
        anchors.centerIn: parent
        name: "drag_indicator"
        size: 20
        color: Theme.tertiaryText
        opacity: grip.drag.active ? 0.25 : 1
    }
    MouseArea {
        id: grip
        anchors.fill: parent
        cursorShape: drag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        preventStealing: true
        drag.target: ghost
        onPressed: mouse => {
            const at = handle.mapToItem(ghost.parent, mouse.x, mouse.y)
            ghost.x = at.x - 12
            ghost.y = at.y - ghost.height / 2
        }
        onReleased: if (ghost.Drag.active) ghost.Drag.drop()
        onClicked: handle.tapped()
        drag.onActiveChanged: if (handle.actions) handle.actions.setDragging(drag.active)
    }
    Rectangle {
        id: ghost
        // The drop areas ask the source for the recording.
        readonly property string recordingId: handle.recordingId
        parent: Overlay.overlay
        visible: grip.drag.active
        width: Math.min(240, ghostText.implicitWidth + 24)
        height: 36
        radius: 10
        color: Theme.surface
        border.color: Theme.accent
        border.width: 1
        Drag.active: grip.drag.active
        Drag.keys: ["quorlin/recording"]
        Drag.dragType: Drag.Internal
        Drag.hotSpot.x: 12
        Drag.hotSpot.y: height / 2
        StyledText {
            id: ghostText
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: Text.AlignVCenter
            text: handle.text.length > 0 ? handle.text : "Untitled recording"
            textStyle: Theme.subhead
            maximumLineCount: 1
        }
    }
}
