import QtQuick
import Quorlin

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
        Shell._shortcuts = function() { shortcutsSheet.show() }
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
            id: screenHost
            objectName: "screenHost"
            width: scaffold.wide ? Math.min(parent.width, 720) : parent.width
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    // The drawer (Qt Quick Controls) is built only for the narrow layout.
    Loader {
        id: drawer
        active: !scaffold.wide
        source: "qrc:/Quorlin/features/shared/qml/NavDrawer.qml"
        onLoaded: {
            item.location = Qt.binding(() => scaffold.location)
            item.frameWidth = Qt.binding(() => scaffold.width)
            item.frameHeight = Qt.binding(() => scaffold.height)
        }
        function open() {
            if (!item) return
            item.returnFocus = scaffold.Window.activeFocusItem
            item.open()
        }
    }

    AppShortcuts {
        page: screenHost.currentItem
        onShortcutsRequested: Shell.showShortcuts()
    }
    Loader {
        id: shortcutsSheet
        active: false
        source: "qrc:/Quorlin/features/shared/qml/ShortcutsSheet.qml"
        function show() {
            const back = scaffold.Window.activeFocusItem
            active = true
            item.returnFocus = back
            item.open()
        }
    }
    Connections {
        target: shortcutsSheet.item
        function onClosed() { Qt.callLater(() => shortcutsSheet.active = false) }
    }

    SnackbarHost { id: snackbars; anchors.fill: parent; z: 100 }
    Loader {
        id: confirmDialog
        active: false
        source: "qrc:/Quorlin/features/shared/qml/ConfirmDeleteDialog.qml"
        function ask(message, title, label, onResult) {
            active = true
            item.ask(message, title, label, onResult)
        }
    }
    // Dropped when closed: a popup keeps the palette it was built with, so a fresh one has the current theme.
    Connections {
        target: confirmDialog.item
        function onClosed() { Qt.callLater(() => confirmDialog.active = false) }
    }
}
