import QtQuick
import Quorlin

// Back for secondary screens; shown only inside the drawer frame. Goes back when it can, else home.
ToolbarIconButton {
    objectName: "homeBackButton"
    visible: Shell.drawerFrame
    glyph: "‹"
    accessibleName: "Back"
    onClicked: App.router.canGoBack ? App.router.back() : App.router.go("/")
}
