import QtQuick
import Quorlin

// The headphones toggle of a folder: accent when the folder's tree is on the play list, tertiary otherwise.
Item {
    id: toggle
    property bool listening: false
    property string folderName
    signal toggled()
    objectName: "folderListenToggle"
    implicitWidth: 36
    implicitHeight: 36
    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: "Listen to " + folderName
    Accessible.checkable: true
    Accessible.checked: listening
    Keys.onReturnPressed: toggled()
    Keys.onEnterPressed: toggled()
    Keys.onSpacePressed: toggled()
    Icon {
        anchors.centerIn: parent
        name: "headphones"
        size: 20
        color: toggle.listening ? Theme.accent : Theme.tertiaryText
        opacity: mouse.pressed ? 0.5 : 1
    }
    MouseArea { id: mouse; anchors.fill: parent; onClicked: toggle.toggled() }
    FocusRing { outset: 0 }
}
