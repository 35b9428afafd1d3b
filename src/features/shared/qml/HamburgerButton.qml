import QtQuick
import Quorlin

// Opens the navigation drawer; shown only inside the drawer frame.
ToolbarIconButton {
    objectName: "hamburgerButton"
    visible: Shell.drawerFrame
    icon: "menu"
    accessibleName: "Open navigation menu"
    onClicked: Shell.openDrawer()
}
