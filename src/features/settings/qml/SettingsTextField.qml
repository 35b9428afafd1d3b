import QtQuick
import QtQuick.Controls
import Quorlin

// A text field in the theme's colours whose border turns into the focus ring while it has the focus.
TextField {
    id: field
    property bool monospace: false
    property string accessibleName
    color: Theme.primaryText
    placeholderTextColor: Theme.tertiaryText
    selectionColor: Theme.accent
    selectedTextColor: "#FFFFFFFF"
    font.family: monospace ? "monospace" : Theme.fontFamily
    font.pixelSize: Theme.body.size
    leftPadding: 10
    rightPadding: 10
    implicitHeight: 40
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: accessibleName
    background: Rectangle {
        radius: 8
        color: Theme.raisedSurface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.accent : Theme.separator
    }
}
