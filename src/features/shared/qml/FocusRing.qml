import QtQuick
import Quorlin

// The keyboard focus mark: an accent outline just outside its parent, drawn while `shown` (by default while
// the parent has the active focus).
Rectangle {
    objectName: "focusRing"
    property bool shown: parent ? parent.activeFocus : false
    property real outset: 2
    anchors.fill: parent
    anchors.margins: -outset
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: shown
    z: 100
    Accessible.ignored: true
}
