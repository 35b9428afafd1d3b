import QtQuick
import Quorlin

// A borderless text button in the accent colour (or the destructive colour).
Item {
    id: button
    property string text
    property bool destructive: false
    signal clicked()
    implicitWidth: label.implicitWidth + 20
    implicitHeight: 36
    Accessible.role: Accessible.Button
    activeFocusOnTab: enabled && visible
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // Off where Space is the record key (the home screen's cards).
    property bool spaceActivates: true
    Keys.onSpacePressed: if (spaceActivates) clicked()
    Accessible.onPressAction: clicked()
    Accessible.name: text
    StyledText {
        id: label
        anchors.centerIn: parent
        text: button.text
        textStyle: Theme.body
        color: button.destructive ? Theme.destructive : Theme.accent
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: button.clicked() }
    FocusRing { outset: 0 }
}
