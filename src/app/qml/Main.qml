import QtQuick
import Quorlin

// The root window. It imports only Qt Quick: Qt Quick Controls load with the first screen or popup that
// needs them, which keeps the first frame quick.
//
// With `contentAfterFirstFrame` (the app sets it; tests build everything at once) the first frame shows only
// the frame's panels, drawn from plain rectangles, and the frame with its screen is compiled on the QML loader
// thread and built in slices between frames: the window appears before the text, the Controls and the first
// screen's view models are ready.
Window {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    visible: true
    title: "Quorlin"
    color: Theme.background

    property bool contentAfterFirstFrame: false
    // Set from C++ once the first frame has been presented.
    property bool firstFrameShown: false
    readonly property bool contentReady: frame.status === Loader.Ready
    // Set from C++ while a quit waits for the recording to finish (after the first moment of the wait).
    property bool finishingRecording: false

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

    // What the first frame shows while the frame is being built: the sidebar's panel and its hairline on a
    // wide window, the background elsewhere.
    Rectangle {
        objectName: "framePlaceholder"
        visible: !window.contentReady && Navigation.isWide(window.width, window.height)
        width: 261
        height: parent.height
        color: Theme.separator
        Rectangle { width: 260; height: parent.height; color: Theme.groupedBackground }
    }

    Loader {
        id: frame
        objectName: "frameLoader"
        anchors.fill: parent
        asynchronous: window.contentAfterFirstFrame
        source: "qrc:/Quorlin/features/shared/qml/AdaptiveScaffold.qml"
        onLoaded: item.location = Qt.binding(() => App.router.location)
    }

    // A quit is waiting for the recording to be saved: the window stays, says so and takes no more input.
    Rectangle {
        objectName: "finishingRecordingOverlay"
        anchors.fill: parent
        visible: window.finishingRecording
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.6 : 0.35)
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, notice.implicitWidth + 48)
            height: notice.implicitHeight + 36
            radius: 14
            color: Theme.raisedSurface
            border.color: Theme.separator
            StyledText {
                id: notice
                objectName: "finishingRecordingText"
                anchors.centerIn: parent
                textStyle: Theme.headline
                text: "Finishing the recording…"
            }
        }
    }
}
