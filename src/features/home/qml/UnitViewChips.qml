import QtQuick
import QtQuick.Controls
import Quorlin

// The view chips above the units: "All", "Notes", "Tasks", "Meetings" with their counts (filed units not
// counted), and "+" for a new note, task or meeting.
Flickable {
    id: chips
    objectName: "unitViewChips"
    property string filter: ""
    property var counts: [0, 0, 0, 0]
    signal filterChosen(string filter)
    signal createChosen(string action)
    implicitHeight: 34
    contentWidth: row.implicitWidth
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    readonly property var kinds: [
        { filter: "", label: "All" }, { filter: "dictation", label: "Notes" },
        { filter: "task", label: "Tasks" }, { filter: "meeting", label: "Meetings" }
    ]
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
                Accessible.name: label.text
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
        Rectangle {
            objectName: "chipCreate"
            height: 34
            width: 44
            radius: 17
            color: Theme.raisedSurface
            Accessible.role: Accessible.Button
            Accessible.name: "New"
            Icon { anchors.centerIn: parent; name: "add"; color: Theme.accent; size: 20 }
            MouseArea { anchors.fill: parent; onClicked: createSheet.open() }
        }
    }

    Dialog {
        id: createSheet
        objectName: "createUnitSheet"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(320, (parent ? parent.width : 320) - 32)
        background: Rectangle { color: Theme.surface; radius: 14 }
        contentItem: Column {
            spacing: 0
            Repeater {
                model: [ { label: "New note", action: "newDictation" }, { label: "New task", action: "newTask" },
                         { label: "New meeting", action: "newMeeting" } ]
                delegate: TextButton {
                    required property var modelData
                    objectName: "create_" + modelData.action
                    width: createSheet.availableWidth
                    text: modelData.label
                    onClicked: { createSheet.close(); chips.createChosen(modelData.action) }
                }
            }
            TextButton { width: createSheet.availableWidth; text: "Cancel"; onClicked: createSheet.close() }
        }
    }
}
