import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Now playing: one page per recording of the reader's queue with its full text; swiping (or Left and Right)
// jumps the reader there, and the pager follows the reader when it moves on by itself. The screen closes
// when the reader stops.
ScreenPage {
    id: screen
    objectName: "nowPlayingScreen"
    readonly property ReaderController reader: App.reader
    readonly property bool hasQueue: reader.total > 0
    navBar.trailing: [
        ToolbarIconButton {
            objectName: "nowPlayingSettings"
            visible: screen.hasQueue
            icon: "settings"
            accessibleName: "Reading settings"
            onClicked: App.router.push("/settings")
        },
        ToolbarIconButton {
            objectName: "nowPlayingClose"
            visible: screen.hasQueue
            icon: "close"
            accessibleName: "Stop reading"
            onClicked: screen.reader.stop()
        }
    ]
    Component.onCompleted: {
        navBar.title = Qt.binding(() => screen.hasQueue ? "Now Playing" : "Reader")
        reader.prepareVoice()
    }
    Connections {
        target: screen.reader
        function onStateChanged() {
            if (screen.reader.statusName === "idle" && App.router.canGoBack) App.router.back()
            else pager.follow()
        }
        function onMessage(text) { if (text.length > 0) Shell.showSnackbar(text) }
    }
    Keys.onLeftPressed: if (hasQueue) reader.previous()
    Keys.onRightPressed: if (hasQueue) reader.next()

    StyledText {
        objectName: "nothingToRead"
        visible: !screen.hasQueue
        anchors.centerIn: parent
        text: "Nothing to read"
        color: Theme.secondaryText
    }

    ColumnLayout {
        visible: screen.hasQueue
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.bottomMargin: 20
        spacing: 12

        StyledText {
            objectName: "nowPlayingPosition"
            Layout.alignment: Qt.AlignHCenter
            text: "Playing " + (screen.reader.index + 1) + " of " + screen.reader.total
            textStyle: Theme.footnote
            color: Theme.secondaryText
        }

        ListView {
            id: pager
            objectName: "nowPlayingPager"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: screen.reader.queue
            currentIndex: screen.reader.index
            // Set while the pager moves because the reader moved, so that its own page change is not
            // taken for a swipe.
            property bool followingReader: false

            function follow() {
                if (currentIndex === screen.reader.index) return
                followingReader = true
                const from = contentX
                positionViewAtIndex(screen.reader.index, ListView.Beginning)
                const to = contentX
                contentX = from
                slide.from = from
                slide.to = to
                slide.restart()
            }
            NumberAnimation {
                id: slide
                target: pager
                property: "contentX"
                duration: 350
                easing.type: Easing.OutCubic
                onStopped: {
                    pager.currentIndex = screen.reader.index
                    pager.followingReader = false
                }
            }
            onMovementEnded: {
                const index = indexAt(contentX + width / 2, height / 2)
                if (!followingReader && index >= 0 && index !== screen.reader.index) screen.reader.jumpTo(index)
            }

            delegate: Item {
                id: page
                required property int index
                required property string title
                required property string text
                required property string folderId
                required property string folderName
                width: pager.width
                height: pager.height
                ColumnLayout {
                    x: Math.max(16, (parent.width - width) / 2)
                    width: Math.min(parent.width - 32, 720)
                    height: parent.height
                    spacing: 10
                    StyledText {
                        objectName: "nowPlayingTitle"
                        Layout.fillWidth: true
                        text: page.title
                        textStyle: Theme.title2
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "nowPlayingFolderChip"
                        visible: page.folderId.length > 0
                        implicitWidth: chip.implicitWidth + 20
                        implicitHeight: 30
                        radius: 15
                        color: Theme.accentFill
                        activeFocusOnTab: visible
                        Accessible.role: Accessible.Link
                        Accessible.name: "in " + page.folderName
                        Keys.onReturnPressed: App.router.push("/folders/" + page.folderId)
                        RowLayout {
                            id: chip
                            anchors.centerIn: parent
                            spacing: 4
                            Icon { name: "folder"; size: 16; color: Theme.accent }
                            StyledText { text: "in " + page.folderName; textStyle: Theme.footnote; color: Theme.accent }
                            Icon { name: "chevron_right"; size: 16; color: Theme.accent }
                        }
                        MouseArea { anchors.fill: parent; onClicked: App.router.push("/folders/" + page.folderId) }
                        FocusRing {}
                    }
                    Flickable {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        contentHeight: body.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        StyledText {
                            id: body
                            objectName: "nowPlayingText"
                            width: parent.width
                            text: page.text
                            textStyle: Theme.body
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                        }
                    }
                }
            }
        }

        StyledText {
            objectName: "nowPlayingUnavailable"
            visible: screen.reader.voiceChecked && text.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: screen.reader.recordingActive ? "Stop recording to read aloud" : screen.reader.unavailableReason
            textStyle: Theme.footnote
            color: Theme.destructive
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 28
            ReaderButton {
                objectName: "nowPlayingPrevious"
                icon: "skip_previous"
                accessibleName: "Previous"
                onClicked: screen.reader.previous()
            }
            ReaderButton {
                objectName: "nowPlayingPlayPause"
                icon: screen.reader.statusName === "playing" ? "pause" : "play_arrow"
                accessibleName: screen.reader.statusName === "playing" ? "Pause" : "Play"
                highlighted: true
                enabled: screen.reader.statusName === "playing"
                         || (screen.reader.canPlay && !screen.reader.recordingActive)
                onClicked: screen.reader.togglePlayPause()
            }
            ReaderButton {
                objectName: "nowPlayingNext"
                icon: "skip_next"
                accessibleName: "Next"
                onClicked: screen.reader.next()
            }
        }
    }
}
