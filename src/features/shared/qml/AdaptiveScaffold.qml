import QtQuick
import Quorlin
import QtQuick.Controls

// The frame of every top-level screen: a permanent 260-pixel sidebar when the window's shorter side is at
// least 600, otherwise a drawer that slides in from the left.
Item {
    id: scaffold
    property string location: "/"
    readonly property bool wide: Navigation.isWide(width, height)

    Component.onCompleted: {
        Shell._openDrawer = function() { drawer.open() }
        Shell._snackbar = function(message) { snackbars.show(message) }
        Shell._confirm = function(message, title, label, onResult) { confirmDialog.ask(message, title, label, onResult) }
    }
    Binding { target: Shell; property: "drawerFrame"; value: !scaffold.wide }

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        visible: scaffold.wide
        width: 260
        height: parent.height
        color: Theme.groupedBackground
        NavigationList {
            anchors.fill: parent
            location: scaffold.location
            onNavigate: path => App.router.go(path)
        }
    }
    Rectangle {
        id: hairline
        visible: scaffold.wide
        x: 260
        width: 1
        height: parent.height
        color: Theme.separator
    }

    Item {
        id: contentArea
        objectName: "contentArea"
        x: scaffold.wide ? 261 : 0
        width: parent.width - x
        height: parent.height
        ScreenHost {
            objectName: "screenHost"
            width: scaffold.wide ? Math.min(parent.width, 720) : parent.width
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    Drawer {
        id: drawer
        objectName: "navDrawer"
        interactive: !scaffold.wide
        width: Math.max(260, Math.min(320, scaffold.width * 0.78))
        height: scaffold.height
        edge: Qt.LeftEdge
        enter: Transition { NumberAnimation { property: "position"; to: 1.0; duration: 280; easing.type: Easing.OutCubic } }
        exit: Transition { NumberAnimation { property: "position"; to: 0.0; duration: 280; easing.type: Easing.OutCubic } }
        background: Rectangle { color: Theme.surface }
        NavigationList {
            anchors.fill: parent
            inDrawer: true
            location: scaffold.location
            onNavigate: path => {
                drawer.close()
                if (path !== scaffold.location) App.router.go(path)
            }
            onHomeTitleTapped: { drawer.close(); App.router.go("/") }
        }
    }

    SnackbarHost { id: snackbars; anchors.fill: parent; z: 100 }
    ConfirmDeleteDialog { id: confirmDialog }
}
