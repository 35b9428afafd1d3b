import QtQuick
import QtQuick.Layouts
import Quorlin

// The stored row's title above a card's body, when it adds something (the card's `showTitle` rule).
StyledText {
    objectName: "unitTitle"
    Layout.fillWidth: true
    textStyle: Theme.headline
    wrapMode: Text.Wrap
    maximumLineCount: 2
}
