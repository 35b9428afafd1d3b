import QtQuick
import Quorlin

// Shows the screen of the current route, without transitions. Every navigation builds a fresh page, so
// moving from one folder to another never shows the old page with new data.
Item {
    id: host
    // Screens that exist so far; every other route shows a placeholder with its title.
    readonly property var screens: ({
        "browse": "qrc:/Quorlin/features/browse/qml/BrowseScreen.qml",
        "diagnostics": "qrc:/Quorlin/features/diagnostics/qml/DiagnosticsScreen.qml"
    })
    readonly property url placeholder: "qrc:/Quorlin/features/placeholder/qml/PlaceholderScreen.qml"
    property alias currentItem: loader.item

    function reload() {
        const r = App.router
        loader.source = ""
        loader.setSource(screens[r.screen] || placeholder,
                         { "params": r.params, "extra": r.extra, "screenTitle": r.screen ? r.title : "Not found" })
    }
    Connections { target: App.router; function onLocationChanged() { host.reload() } }
    Component.onCompleted: reload()

    Loader { id: loader; objectName: "screenLoader"; anchors.fill: parent }
}
