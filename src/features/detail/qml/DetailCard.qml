import QtQuick
import QtQuick.Layouts
import Quorlin

// A rounded card of the detail page; its children are laid out in a column.
Rectangle {
    id: card
    default property alias content: inner.data
    color: Theme.surface
    radius: 12
    border.width: Theme.dark ? 0 : 1
    border.color: Theme.separator
    implicitHeight: inner.implicitHeight + 28
    ColumnLayout {
        id: inner
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10
    }
}
