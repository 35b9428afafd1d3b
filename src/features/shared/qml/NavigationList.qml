import QtQuick
import Quorlin
import QtQuick.Layouts

// The navigation shared by the sidebar and the drawer: product name, "Home", the middle destinations in a
// scrollable list, a divider and the bottom destinations.
Item {
    id: nav
    property string location
    property bool inDrawer: false
    signal navigate(string path)
    signal homeTitleTapped()

    readonly property var destinations: Navigation.destinations
    function group(name) { return destinations.filter(d => d.group === name) }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2

        StyledText {
            objectName: "navTitle"
            text: "Quorlin"
            textStyle: Theme.title2
            Layout.leftMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            // In the drawer the name leads home, by mouse and by keyboard.
            activeFocusOnTab: nav.inDrawer
            Accessible.role: nav.inDrawer ? Accessible.Button : Accessible.StaticText
            Accessible.name: nav.inDrawer ? "Quorlin, go to Home" : "Quorlin"
            Keys.onReturnPressed: nav.homeTitleTapped()
            Keys.onEnterPressed: nav.homeTitleTapped()
            MouseArea { anchors.fill: parent; enabled: nav.inDrawer; onClicked: nav.homeTitleTapped() }
            FocusRing { outset: 2 }
        }
        Repeater {
            model: nav.group("top")
            NavRow {
                objectName: "nav_" + modelData.label
                Layout.fillWidth: true
                label: modelData.label; icon: modelData.icon; selectedIcon: modelData.selectedIcon
                active: Navigation.isActive(modelData.path, nav.location)
                onTapped: nav.navigate(modelData.path)
            }
        }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: middle.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: middle
                width: scroller.width
                spacing: 2
                Repeater {
                    model: nav.group("middle")
                    NavRow {
                        objectName: "nav_" + modelData.label
                        Layout.fillWidth: true
                        label: modelData.label; icon: modelData.icon; selectedIcon: modelData.selectedIcon
                        active: Navigation.isActive(modelData.path, nav.location)
                        onTapped: nav.navigate(modelData.path)
                    }
                }
                FolderSection {
                    Layout.fillWidth: true
                    location: nav.location
                    onNavigate: path => nav.navigate(path)
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        StyledText {
            visible: nav.inDrawer
            text: "App"
            textStyle: Theme.footnote
            color: Theme.secondaryText
            Layout.leftMargin: 12
            Layout.topMargin: 6
        }
        Repeater {
            model: nav.group("bottom")
            NavRow {
                objectName: "nav_" + modelData.label
                Layout.fillWidth: true
                label: modelData.label; icon: modelData.icon; selectedIcon: modelData.selectedIcon
                active: Navigation.isActive(modelData.path, nav.location)
                onTapped: nav.navigate(modelData.path)
            }
        }
    }
}
