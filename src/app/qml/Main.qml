import QtQuick
import Quorlin
import QtQuick.Controls

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    visible: true
    title: "Quorlin"
    color: Theme.background
    font.family: Theme.fontFamily

    palette.window: Theme.background
    palette.base: Theme.surface
    palette.text: Theme.primaryText
    palette.windowText: Theme.primaryText
    palette.buttonText: Theme.accent
    palette.button: Theme.raisedSurface
    palette.highlight: Theme.accent
    palette.placeholderText: Theme.tertiaryText

    AdaptiveScaffold {
        id: scaffold
        anchors.fill: parent
        location: App.router.location
    }
}
