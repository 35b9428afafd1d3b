import QtQuick
import Quorlin

// Back for secondary screens; shown only inside the drawer frame. Goes back when it can, else home.
ToolbarIconButton {
    objectName: "homeBackButton"
    visible: Shell.drawerFrame
    icon: "arrow_back_ios_new"
    iconSize: 20
    accessibleName: "Back"
    onClicked: App.router.backOrHome()
}
