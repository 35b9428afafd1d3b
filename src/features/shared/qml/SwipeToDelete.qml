import QtQuick
import Quorlin

// A card's gestures. A tap is a press and release of one pointer within 350 ms that moved at most 14 pixels;
// a press that lands on the card's own controls (its editor, icons, toggle) is theirs and makes no tap. When
// `swipeEnabled`, a swipe from the trailing edge reveals an action (red "Delete" with a trash icon, 24% of the
// card wide, unless the list asks for another); swiping on past 75% of the card's width runs it at once. Both
// settle over `animationDuration` (300 ms). The card's height is the holder's: set `implicitHeight` to it.
Item {
    id: swipe
    default property alias content: holder.data
    property bool swipeEnabled: false
    property real revealFraction: 0.24
    property real triggerFraction: 0.75
    property string actionText: "Delete"
    property string actionIcon: "delete"
    property color actionColor: Theme.destructive
    property int animationDuration: 300
    readonly property real offset: flick.contentX
    readonly property bool revealed: flick.contentX > 0.5
    signal tapped()
    signal actionTriggered()

    function reveal() { _settleTo(revealFraction * width, false) }
    function close() { _settleTo(0, false) }
    // Where the card goes when the finger lets go: on past the trigger line the action runs; past half the
    // action's width it stays revealed; otherwise it slides back.
    function settle() {
        flick.cancelFlick()
        const x = flick.contentX
        if (x >= triggerFraction * width) _settleTo(width, true)
        else if (x >= revealFraction * width / 2) _settleTo(revealFraction * width, false)
        else _settleTo(0, false)
    }
    // Lets go of a drag at `fraction` of the card's width (keyboard actions and tests).
    function dragTo(fraction) {
        slide.stop()
        flick.contentX = Math.max(0, Math.min(1, fraction)) * width
        settle()
    }
    function trigger() {
        // Back in place first: the list usually hides the card at once, and a card that stays must show.
        slide.stop()
        flick.contentX = 0
        swipe.actionTriggered()
    }
    function _settleTo(x, thenTrigger) {
        slide.stop()
        slide.thenTrigger = thenTrigger
        slide.to = x
        slide.from = flick.contentX
        slide.restart()
    }
    NumberAnimation {
        id: slide
        property bool thenTrigger: false
        target: flick
        property: "contentX"
        duration: swipe.animationDuration
        easing.type: Easing.OutCubic
        onFinished: if (thenTrigger) { thenTrigger = false; swipe.trigger() }
    }
    onSwipeEnabledChanged: if (!swipeEnabled) { slide.stop(); flick.contentX = 0 }

    Flickable {
        id: flick
        anchors.fill: parent
        interactive: swipe.swipeEnabled
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width * 2
        contentHeight: height
        pressDelay: 0
        clip: contentX > 0 // a card sliding away stays inside its own place (a resting card may glow outside it)
        onDragEnded: swipe.settle()
        onFlickStarted: swipe.settle()

        Item {
            width: flick.width
            height: flick.height
            MouseArea {
                id: tapArea
                objectName: "cardTapArea"
                anchors.fill: parent
                property double pressedAt: 0
                property point pressedPos
                onPressed: mouse => { pressedAt = Date.now(); pressedPos = Qt.point(mouse.x, mouse.y) }
                onReleased: mouse => {
                    const moved = Math.hypot(mouse.x - pressedPos.x, mouse.y - pressedPos.y)
                    if (Date.now() - pressedAt > 350 || moved > 14) return
                    if (swipe.revealed) swipe.close()
                    else swipe.tapped()
                }
            }
            Item { id: holder; anchors.fill: parent }
        }
        // The action, pinned to the trailing edge and as wide as the card has moved.
        Rectangle {
            objectName: "swipeAction"
            x: flick.width
            width: Math.max(0, flick.contentX)
            height: flick.height
            visible: width > 0
            radius: 12
            color: swipe.actionColor
            clip: true
            Column {
                anchors.centerIn: parent
                width: Math.max(parent.width, 0)
                spacing: 2
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: swipe.actionIcon
                    size: 22
                    color: "white"
                }
                StyledText {
                    objectName: "swipeActionText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: swipe.actionText
                    textStyle: Theme.footnote
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
            MouseArea { anchors.fill: parent; onClicked: swipe.trigger() }
        }
    }
}
