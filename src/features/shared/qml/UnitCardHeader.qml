import QtQuick
import QtQuick.Layouts
import Quorlin

// The top line of a unit card and of a recording card: the kind badge, the listening-list toggle, the
// creation stamp and the open icon.
RowLayout {
    id: header
    property string type: "dictation"
    property string stamp
    property bool showListen: false
    property bool listen: false
    property bool showOpen: false
    property color secondaryColor: Theme.secondaryText
    signal listenToggled()
    signal openTapped()
    spacing: 8

    UnitBadge { type: header.type }
    Item {
        objectName: "listenToggle"
        visible: header.showListen
        implicitWidth: 26
        implicitHeight: 26
        Accessible.role: Accessible.Button
        Accessible.name: header.listen ? "Remove from listening list" : "Add to listening list"
        Icon {
            anchors.centerIn: parent
            name: "headphones"
            size: 18
            color: header.listen ? Theme.accent : header.secondaryColor
        }
        MouseArea { anchors.fill: parent; onClicked: header.listenToggled() }
    }
    StyledText {
        objectName: "unitStamp"
        Layout.fillWidth: true
        text: header.stamp
        textStyle: Theme.footnote
        color: header.secondaryColor
    }
    Item {
        objectName: "unitOpen"
        visible: header.showOpen
        implicitWidth: 26
        implicitHeight: 26
        Accessible.role: Accessible.Button
        Accessible.name: "Open"
        Icon { anchors.centerIn: parent; name: "open_in_new"; size: 18; color: header.secondaryColor }
        MouseArea { anchors.fill: parent; onClicked: header.openTapped() }
    }
}
