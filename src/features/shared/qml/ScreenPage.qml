import QtQuick
import Quorlin
import QtQuick.Layouts

// Base of a top-level screen: the route's parameters and a nav bar with the drawer button.
Rectangle {
    id: page
    property var params: ({})
    property var extra: ({})
    property string screenTitle
    property alias navBar: bar
    default property alias content: body.data
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        NavBar {
            id: bar
            title: page.screenTitle
            Layout.fillWidth: true
            leading: [ HamburgerButton {} ]
        }
        Item { id: body; Layout.fillWidth: true; Layout.fillHeight: true }
    }
}
