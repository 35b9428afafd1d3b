import QtQuick
import Quorlin
import QtQuick.Layouts

// A library list row: leading element in a 28-pixel column, title with an optional count, optional
// one-line subtitle and a trailing element.
Rectangle {
    id: row
    property string title
    property int count: -1
    property string subtitle
    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data
    signal tapped()
    implicitHeight: Math.max(60, column.implicitHeight + 16)
    color: Theme.surface
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Item { id: leadingSlot; Layout.preferredWidth: 28; Layout.fillHeight: true }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            spacing: 2
            StyledText { text: row.title + (row.count >= 0 ? "  (" + row.count + ")" : ""); Layout.fillWidth: true }
            StyledText {
                visible: row.subtitle.length > 0
                text: row.subtitle
                textStyle: Theme.footnote
                color: Theme.secondaryText
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        Item { id: trailingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
    }
    MouseArea { anchors.fill: parent; z: -1; onClicked: row.tapped() }
}
