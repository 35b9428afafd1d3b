import QtQuick
import QtQuick.Layouts
import Quorlin

// One choice in a picker: an icon, a title with an optional second line, and a check mark when chosen.
// Tab reaches it; Enter, Return and Space choose it.
Item {
    id: row
    property string icon
    property string title
    property string subtitle
    property bool checked: false
    property alias trailing: trailingSlot.data
    signal tapped()
    Layout.fillWidth: true
    implicitHeight: Math.max(52, texts.implicitHeight + 20)
    activeFocusOnTab: visible
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: row.tapped()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            row.tapped()
        }
    }

    Rectangle { anchors.fill: parent; color: Theme.raisedSurface; visible: mouse.pressed }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: row.tapped() }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Icon { visible: row.icon.length > 0; name: row.icon; color: Theme.accent }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                Layout.fillWidth: true
                text: row.title
                textStyle: Theme.body
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
            StyledText {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
        }
        Icon { objectName: "checkMark"; visible: row.checked; name: "check"; color: Theme.accent }
        RowLayout { id: trailingSlot; spacing: 0 }
    }
    Rectangle { anchors.bottom: parent.bottom; x: 16; width: parent.width - 16; height: 1; color: Theme.separator }
    FocusRing { outset: -2; radius: 6 }
}
