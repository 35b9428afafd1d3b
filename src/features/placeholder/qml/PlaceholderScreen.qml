import QtQuick
import Quorlin

// Stands in for a screen that is not built yet.
ScreenPage {
    objectName: "placeholderScreen"
    StyledText {
        anchors.centerIn: parent
        text: screenTitle
        textStyle: Theme.title2
        color: Theme.secondaryText
    }
}
