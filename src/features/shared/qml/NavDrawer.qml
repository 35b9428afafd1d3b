import QtQuick
import QtQuick.Controls
import Quorlin

// The narrow layout's navigation: 78 % of the width clamped to 260..320, sliding in from the left over
// 280 ms. A tap outside closes it; choosing the destination already shown only closes it.
Drawer {
    id: drawer
    objectName: "navDrawer"
    property string location
    property real frameWidth: 400
    property real frameHeight: 800
    width: Math.max(260, Math.min(320, frameWidth * 0.78))
    height: frameHeight
    edge: Qt.LeftEdge
    enter: Transition { NumberAnimation { property: "position"; to: 1.0; duration: 280; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "position"; to: 0.0; duration: 280; easing.type: Easing.OutCubic } }
    background: Rectangle { color: Theme.surface }
    // Opened from the keyboard, the focus goes into the drawer (its first row) and back to the menu button
    // when it closes; Escape closes it.
    focus: true
    property Item returnFocus: null
    onOpened: { const first = list.nextItemInFocusChain(true); if (first) first.forceActiveFocus(Qt.TabFocusReason) }
    onClosed: if (returnFocus && returnFocus.visible) returnFocus.forceActiveFocus(Qt.OtherFocusReason)
    NavigationList {
        id: list
        anchors.fill: parent
        inDrawer: true
        location: drawer.location
        onNavigate: path => {
            drawer.close()
            if (path !== drawer.location) App.router.go(path)
        }
        onHomeTitleTapped: { drawer.close(); App.router.go("/") }
    }
}
