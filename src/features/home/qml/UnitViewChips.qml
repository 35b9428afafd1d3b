import QtQuick
import QtQuick.Controls
import Quorlin

// The view chips above the units: "All", "Notes", "Tasks", "Meetings" with their counts (filed units not
// counted), and "+" for a new note, task or meeting. The "+" follows the chips; when they do not fit (a phone's
// width) it stays at the right end, always in sight, and the chips scroll sideways (drag or wheel) behind a
// fade that shows there are more.
Item {
    id: chips
    objectName: "unitViewChips"
    property string filter: ""
    property var counts: [0, 0, 0, 0]
    signal filterChosen(string filter)
    signal createChosen(string action)
    implicitHeight: 34

    readonly property var kinds: [
        { filter: "", label: "All" }, { filter: "dictation", label: "Notes" },
        { filter: "task", label: "Tasks" }, { filter: "meeting", label: "Meetings" }
    ]
    Flickable {
        id: filters
        objectName: "unitViewChipFilters"
        width: Math.min(contentWidth, chips.width - createChip.width - 8)
        height: parent.height
        contentWidth: row.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width + 0.5
        clip: true
        // A mouse wheel turned either way scrolls the chips sideways.
        WheelHandler {
            enabled: filters.interactive
            onWheel: event => {
                const delta = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
                filters.contentX = Math.max(0, Math.min(filters.contentWidth - filters.width, filters.contentX - delta / 2))
            }
        }
        Row {
            id: row
            spacing: 8
            height: parent.height
            Repeater {
                model: chips.kinds
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    readonly property bool selected: chips.filter === modelData.filter
                    readonly property int count: chips.counts[index]
                    objectName: "chip_" + (modelData.filter || "all")
                    property alias text: label.text
                    height: 34
                    width: label.implicitWidth + 28
                    radius: 17
                    color: selected ? Theme.accent : Theme.raisedSurface
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label + (count > 0 ? ", " + count : "")
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Accessible.onPressAction: chips.filterChosen(modelData.filter)
                    activeFocusOnTab: true
                    Keys.onReturnPressed: chips.filterChosen(modelData.filter)
                    Keys.onEnterPressed: chips.filterChosen(modelData.filter)
                    onActiveFocusChanged: if (activeFocus) chips.showChip(this)
                    FocusRing { outset: 0; radius: 17 }
                    StyledText {
                        id: label
                        anchors.centerIn: parent
                        text: modelData.label + (count > 0 ? " " + count : "")
                        textStyle: Theme.subhead
                        lineHeight: 1
                        color: selected ? "#FFFFFFFF" : Theme.primaryText
                    }
                    MouseArea { anchors.fill: parent; onClicked: chips.filterChosen(modelData.filter) }
                }
            }
        }
    }
    // More chips beyond an edge.
    Rectangle {
        visible: filters.contentX > 0.5
        x: filters.x
        width: 24
        height: filters.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.background }
            GradientStop { position: 1; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0) }
        }
    }
    Rectangle {
        visible: filters.contentX + filters.width < filters.contentWidth - 0.5
        x: filters.x + filters.width - width
        width: 24
        height: filters.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0) }
            GradientStop { position: 1; color: Theme.background }
        }
    }
    Rectangle {
        id: createChip
        objectName: "chipCreate"
        x: filters.width + 8
        height: 34
        width: 44
        radius: 17
        color: Theme.raisedSurface
        Accessible.role: Accessible.Button
        Accessible.name: "New note, task or meeting"
        Accessible.onPressAction: createSheet.open()
        activeFocusOnTab: true
        Keys.onReturnPressed: createSheet.open()
        Keys.onEnterPressed: createSheet.open()
        Icon { anchors.centerIn: parent; name: "add"; color: Theme.accent; size: 20 }
        MouseArea { anchors.fill: parent; onClicked: createSheet.open() }
        FocusRing { radius: 19 }
    }
    // A chip reached by Tab scrolls into sight.
    function showChip(chip) {
        const left = chip.x
        const right = chip.x + chip.width
        if (left < filters.contentX) filters.contentX = left
        else if (right > filters.contentX + filters.width) filters.contentX = right - filters.width
    }

    Dialog {
        id: createSheet
        objectName: "createUnitSheet"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(320, (parent ? parent.width : 320) - 32)
        background: Rectangle { color: Theme.surface; radius: 14 }
        // The keyboard lands on the first choice; Escape closes, and the focus goes back to "+".
        property Item firstChoice: null
        onOpened: if (firstChoice) firstChoice.forceActiveFocus(Qt.TabFocusReason)
        onClosed: createChip.forceActiveFocus(Qt.OtherFocusReason)
        contentItem: Column {
            spacing: 0
            Repeater {
                model: [ { label: "New note", action: "newDictation" }, { label: "New task", action: "newTask" },
                         { label: "New meeting", action: "newMeeting" } ]
                delegate: TextButton {
                    required property var modelData
                    required property int index
                    objectName: "create_" + modelData.action
                    Component.onCompleted: if (index === 0) createSheet.firstChoice = this
                    width: createSheet.availableWidth
                    text: modelData.label
                    onClicked: { createSheet.close(); chips.createChosen(modelData.action) }
                }
            }
            TextButton { width: createSheet.availableWidth; text: "Cancel"; onClicked: createSheet.close() }
        }
    }
}
