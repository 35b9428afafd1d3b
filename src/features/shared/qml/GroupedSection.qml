import QtQuick
import Quorlin
import QtQuick.Layouts

// Children in one rounded group, separated by hairlines.
Rectangle {
    id: section
    default property alias rows: column.data
    radius: 10
    color: Theme.surface
    clip: true
    implicitHeight: column.implicitHeight
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
    Repeater {
        model: Math.max(0, column.children.length - 1)
        Rectangle {
            x: 16
            width: section.width - 16
            height: 1
            color: Theme.separator
            y: column.children[index].y + column.children[index].height
        }
    }
}
