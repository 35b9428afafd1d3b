import QtQuick
import Quorlin

// Shows the screen of the current route, without transitions. The route table names each screen's QML type;
// every navigation builds a fresh page, so moving from one folder to another never shows the old page with
// new data.
Item {
    id: host
    property Item currentItem: null

    function reload() {
        const r = App.router
        if (currentItem) {
            currentItem.visible = false
            currentItem.destroy()
            currentItem = null
        }
        const component = Screens.component(r.component) || Screens.component("PlaceholderScreen")
        currentItem = component.createObject(host, {
            "params": r.params, "extra": r.extra, "screenTitle": r.title, "secondary": r.secondary
        })
        currentItem.anchors.fill = host
    }
    Connections { target: App.router; function onLocationChanged() { host.reload() } }
    Component.onCompleted: reload()
}
