import QtQuick
import Quorlin
import QtQuick.Layouts

// Base of a top-level screen: the route's parameters and a nav bar with the drawer button.
Rectangle {
    id: page
    property var params: ({})
    property var extra: ({})
    property string screenTitle
    // Secondary screens show a back button instead of the drawer button (both only in the drawer frame).
    property bool secondary: false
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
            leading: [
                HamburgerButton { visible: Shell.drawerFrame && !page.secondary },
                HomeBackButton { visible: Shell.drawerFrame && page.secondary }
            ]
        }
        Item { id: body; Layout.fillWidth: true; Layout.fillHeight: true }
    }
}
