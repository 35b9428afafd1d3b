import QtQuick
import Quorlin
import QtQuick.Layouts

// One row of the sidebar or drawer: icon, label, optional count and trailing part.
Rectangle {
    id: row
    property string label
    property string icon
    property string selectedIcon: icon
    property bool active: false
    property int count: -1
    property bool dropTarget: false
    property bool dropHovered: false
    property alias trailing: trailingSlot.data
    signal tapped()
    signal longPressed()

    implicitHeight: 40
    radius: 8
    color: active || dropHovered ? Theme.accentFill : "transparent"
    border.width: dropTarget ? 1 : 0
    border.color: Theme.accent
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: row.tapped()
    activeFocusOnTab: visible
    Keys.onReturnPressed: row.tapped()
    Keys.onEnterPressed: row.tapped()
    Keys.onMenuPressed: row.longPressed()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10
        Icon {
            name: row.active ? row.selectedIcon : row.icon
            size: 20
            color: row.active ? Theme.accent : Theme.secondaryText
            Layout.preferredWidth: 22
        }
        StyledText {
            text: row.label + (row.count >= 0 ? "  (" + row.count + ")" : "")
            textStyle: Theme.subhead
            font.weight: row.active ? Font.DemiBold : Font.Normal
            color: row.active ? Theme.accent : Theme.primaryText
            Layout.fillWidth: true
        }
        Item { id: trailingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.tapped()
        onPressAndHold: row.longPressed()
    }
    FocusRing { outset: 0 }
}
