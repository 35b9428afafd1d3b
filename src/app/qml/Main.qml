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

    // The one place where Qt Quick Controls get the app's look: colours and font from Theme, whatever the
    // system palette is, so a dark theme on a light system (or the reverse) keeps dialogs readable.
    palette {
        window: Theme.surface
        windowText: Theme.primaryText
        base: Theme.raisedSurface
        alternateBase: Theme.groupedBackground
        text: Theme.primaryText
        placeholderText: Theme.tertiaryText
        button: Theme.raisedSurface
        buttonText: Theme.accent
        brightText: Theme.primaryText
        highlight: Theme.accent
        highlightedText: "#FFFFFFFF"
        light: Theme.raisedSurface
        midlight: Theme.raisedSurface
        mid: Theme.separator
        dark: Theme.secondaryText
        shadow: "#FF000000"
        link: Theme.accent
        toolTipBase: Theme.raisedSurface
        toolTipText: Theme.primaryText
    }
    Binding {
        target: ControlsLook
        property: "font"
        value: Qt.font({ "family": Theme.fontFamily, "pixelSize": Theme.callout.size })
    }

    AdaptiveScaffold {
        id: scaffold
        anchors.fill: parent
        location: App.router.location
    }
}
