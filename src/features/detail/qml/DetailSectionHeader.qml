import QtQuick
import QtQuick.Layouts
import Quorlin

// A small capitals header above a card of the detail page.
StyledText {
    Layout.fillWidth: true
    Layout.topMargin: 8
    textStyle: Theme.footnote
    font.weight: Font.DemiBold
    color: Theme.secondaryText
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
