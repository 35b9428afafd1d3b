import QtQuick
import Quorlin

// The root window. It imports only Qt Quick: Qt Quick Controls load with the first screen or popup that
// needs them, which keeps the first frame quick.
Window {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    visible: true
    title: "Quorlin"
    color: Theme.background

    AdaptiveScaffold {
        id: scaffold
        anchors.fill: parent
        location: App.router.location
    }
}
