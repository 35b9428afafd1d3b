import QtQuick
import QtQuick.Controls
import Quorlin

// The recording pager: the recordings a list handed over (`push("/browse", {recordingIds: [...], startIndex: n})`)
// as pages side by side, one detail page each. Left and Right (when no text field has the focus), the
// buttons in the bar and a swipe page through them. A page whose recording it deleted drops out: the next one
// takes its place, or the one before when it was the last; the pager leaves when none is left. Without a list
// it explains how to get here.
ScreenPage {
    id: screen
    objectName: "browseScreen"
    readonly property bool hasPager: !!extra && !!extra.recordingIds && extra.recordingIds.length > 0
                                     && extra.startIndex !== undefined
    readonly property int currentIndex: pages.currentIndex
    readonly property int pageCount: ids.count
    navBar.title: hasPager && ids.count > 0
                  ? (pages.currentItem && pages.currentItem.heading.length > 0 ? pages.currentItem.heading : screenTitle)
                  : screenTitle
    navBar.trailing: [
        StyledText {
            objectName: "browseCounter"
            visible: screen.hasPager && ids.count > 1
            text: (pages.currentIndex + 1) + " of " + ids.count
            textStyle: Theme.footnote
            color: Theme.secondaryText
        },
        DetailIconButton {
            objectName: "browsePrevious"
            visible: screen.hasPager && ids.count > 1
            enabled: pages.currentIndex > 0
            size: 36
            icon: "chevron_left"
            accessibleName: "Previous recording"
            onClicked: screen.page(-1)
        },
        DetailIconButton {
            objectName: "browseNext"
            visible: screen.hasPager && ids.count > 1
            enabled: pages.currentIndex < ids.count - 1
            size: 36
            icon: "chevron_right"
            accessibleName: "Next recording"
            onClicked: screen.page(1)
        }
    ]

    ListModel { id: ids }
    Component.onCompleted: {
        if (!hasPager) return
        for (let i = 0; i < extra.recordingIds.length; ++i) ids.append({ recordingId: String(extra.recordingIds[i]) })
        const start = Math.max(0, Math.min(Number(extra.startIndex) || 0, ids.count - 1))
        pages.positionViewAtIndex(start, ListView.Beginning)
        pages.currentIndex = start
        pages.forceActiveFocus()
    }

    function page(step) {
        const next = Math.max(0, Math.min(pages.currentIndex + step, ids.count - 1))
        if (next === pages.currentIndex) return
        pages.currentIndex = next
        pages.forceActiveFocus()
    }
    // The current page's recording was deleted: drop it; the next one slides in, else the one before.
    function dropPage(recordingId) {
        let index = -1
        for (let i = 0; i < ids.count; ++i) if (ids.get(i).recordingId === recordingId) index = i
        if (index < 0) return
        ids.remove(index)
        if (ids.count === 0) {
            App.router.backOrHome()
            return
        }
        pages.currentIndex = Math.min(index, ids.count - 1)
        pages.forceActiveFocus()
    }
    // Arrows belong to a text field or the scrub bar while one has the focus.
    function arrowsFree() {
        const item = Window.window ? Window.window.activeFocusItem : null
        return !item || (item.cursorPosition === undefined && item.stepSize === undefined)
    }

    ListView {
        id: pages
        objectName: "browsePages"
        visible: screen.hasPager
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: width
        // A resized window keeps the current page in place instead of showing parts of two.
        onWidthChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Beginning)
        highlightMoveDuration: 200
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        focus: true
        activeFocusOnTab: false
        model: ids
        // Neighbours are kept built, so paging shows a ready page.
        cacheBuffer: width
        Keys.onLeftPressed: event => { if (screen.arrowsFree()) screen.page(-1); else event.accepted = false }
        Keys.onRightPressed: event => { if (screen.arrowsFree()) screen.page(1); else event.accepted = false }
        delegate: FocusScope {
            id: slot
            required property string recordingId
            readonly property string heading: detailPage.heading
            width: ListView.view.width
            height: ListView.view.height
            objectName: "browsePage_" + recordingId
            RecordingDetailPage {
                id: detailPage
                anchors.fill: parent
                focus: true
                recordingId: slot.recordingId
                onRecordingLeft: screen.dropPage(slot.recordingId)
            }
        }
    }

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
