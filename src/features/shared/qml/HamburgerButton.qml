import QtQuick
import Quorlin

// Opens the navigation drawer; shown only inside the drawer frame.
ToolbarIconButton {
    objectName: "hamburgerButton"
    visible: Shell.drawerFrame
    glyph: "☰"
    accessibleName: "Open navigation menu"
    onClicked: Shell.openDrawer()
}
