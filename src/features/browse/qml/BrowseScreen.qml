import QtQuick
import Quorlin

// The recording pager; without a list of recordings to page through it explains how to get here.
ScreenPage {
    id: screen
    objectName: "browseScreen"
    readonly property bool hasPager: !!extra && !!extra.recordingIds && extra.recordingIds.length > 0
                                     && extra.startIndex !== undefined
    StyledText {
        objectName: "browseFallback"
        visible: !screen.hasPager
        anchors.centerIn: parent
        width: parent.width - 48
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        text: "Open a recording from a list to browse through it."
        color: Theme.secondaryText
    }
}
