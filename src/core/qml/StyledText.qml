import QtQuick
import Quorlin

// Text in one of the theme's type styles.
Text {
    property var textStyle: Theme.body
    color: Theme.primaryText
    font.family: Theme.fontFamily
    font.pixelSize: textStyle.size
    font.weight: textStyle.weight
    font.letterSpacing: textStyle.spacing
    lineHeight: textStyle.lineHeight
    elide: Text.ElideRight
    // Texts are the user's words (transcripts, titles, names): never read as markup unless a caller says so.
    textFormat: Text.PlainText
}
