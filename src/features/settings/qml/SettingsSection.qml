import QtQuick
import QtQuick.Layouts
import Quorlin

// One section of the Settings page: an upper-case heading over a rounded group of rows, hairlines between the
// rows that show. A collapsible section has a heading button with a chevron (Enter or Space toggles it) and
// starts closed. `page` is the Settings screen: its model (`page.settings`) and its navigation arguments.
ColumnLayout {
    id: section
    property Item page: null
    readonly property SettingsModel settings: page ? page.settings : null
    property string title
    property bool collapsible: false
    property bool expanded: !collapsible
    default property alias rows: column.data
    spacing: 6
    Layout.fillWidth: true

    StyledText {
        objectName: "sectionHeading"
        visible: !section.collapsible
        Layout.fillWidth: true
        Layout.leftMargin: 16
        text: section.title
        textStyle: Theme.footnote
        color: Theme.secondaryText
        Accessible.role: Accessible.Heading
        Accessible.name: section.title
    }
    Item {
        id: toggle
        objectName: "sectionToggle"
        visible: section.collapsible
        Layout.fillWidth: true
        implicitHeight: 36
        activeFocusOnTab: visible
        Accessible.role: Accessible.Button
        Accessible.name: section.title.charAt(0) + section.title.slice(1).toLowerCase()
                         + (section.expanded ? ", expanded" : ", collapsed")
        Accessible.onPressAction: section.expanded = !section.expanded
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                section.expanded = !section.expanded
            }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            StyledText {
                Layout.fillWidth: true
                text: section.title
                textStyle: Theme.footnote
                color: Theme.secondaryText
            }
            Icon { name: section.expanded ? "expand_less" : "expand_more"; color: Theme.secondaryText }
        }
        MouseArea { anchors.fill: parent; onClicked: section.expanded = !section.expanded }
        FocusRing {}
    }
    Rectangle {
        id: group
        visible: section.expanded
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight
        radius: 10
        color: Theme.surface
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
        }
        // Hairlines under every row that shows except the last (a Repeater counts as a child of no height).
        readonly property var rowsShown: {
            const out = []
            for (let i = 0; i < column.visibleChildren.length; ++i) {
                const child = column.visibleChildren[i]
                if (child.height > 0) out.push(child)
            }
            return out
        }
        Repeater {
            model: Math.max(0, group.rowsShown.length - 1)
            Rectangle {
                readonly property Item above: group.rowsShown[index] ?? null
                x: 16
                width: group.width - 16
                height: 1
                color: Theme.separator
                y: above ? above.y + above.height : 0
            }
        }
    }
}
