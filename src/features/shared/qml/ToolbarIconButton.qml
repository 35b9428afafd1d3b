import QtQuick
import Quorlin

Item {
    id: button
    property string glyph
    property string accessibleName
    signal clicked()
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    StyledText {
        anchors.centerIn: parent
        text: button.glyph
        textStyle: Theme.title2
        color: Theme.accent
    }
    MouseArea { anchors.fill: parent; onClicked: button.clicked() }
}
