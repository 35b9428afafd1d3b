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
    CardIconButton {
        objectName: "listenToggle"
        visible: header.showListen
        accessibleName: header.listen ? "Remove from listening list" : "Add to listening list"
        icon: "headphones"
        color: header.listen ? Theme.accent : header.secondaryColor
        onClicked: header.listenToggled()
    }
    StyledText {
        objectName: "unitStamp"
        Layout.fillWidth: true
        text: header.stamp
        textStyle: Theme.footnote
        color: header.secondaryColor
    }
    CardIconButton {
        objectName: "unitOpen"
        visible: header.showOpen
        accessibleName: "Open"
        icon: "open_in_new"
        color: header.secondaryColor
        onClicked: header.openTapped()
    }
}
