import QtQuick
import QtQuick.Layouts
import Quorlin

// A row that opens something: a title, an optional second line, the current value on the right and a chevron.
// Tab reaches it; Enter, Return and Space open it.
Item {
    id: row
    property string title
    property string subtitle
    property string value
    property string icon
    property bool chevron: true
    signal activated()
    Layout.fillWidth: true
    implicitHeight: Math.max(48, texts.implicitHeight + 20)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title + (value.length > 0 ? ", " + value : "")
    Accessible.description: subtitle
    Accessible.onPressAction: row.activated()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            row.activated()
        }
    }

    Rectangle { anchors.fill: parent; radius: 10; color: Theme.raisedSurface; visible: mouse.pressed }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: row.activated() }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 10
        spacing: 12
        Icon { visible: row.icon.length > 0; name: row.icon; color: Theme.accent }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            StyledText { Layout.fillWidth: true; text: row.title; wrapMode: Text.WordWrap; elide: Text.ElideNone }
            StyledText {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
        StyledText {
            objectName: "rowValue"
            visible: row.value.length > 0
            Layout.maximumWidth: row.width * 0.45
            text: row.value
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignRight
        }
        Icon { visible: row.chevron; name: "chevron_right"; color: Theme.tertiaryText }
    }
    FocusRing { outset: -1; radius: 10 }
}
