import QtQuick
import Quorlin

// A 40-pixel toolbar button showing one icon in the accent colour.
Item {
    id: button
    property string icon
    property real iconSize: 24
    property string accessibleName
    signal clicked()
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Button
    activeFocusOnTab: enabled && visible
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.name: accessibleName
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: Theme.accent
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: button.clicked() }
    FocusRing { outset: 0 }
}
