import QtQuick
import QtQuick.Layouts
import Quorlin

// A heading inside a section's group ("RECORDING SEGMENTATION").
StyledText {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.topMargin: 14
    Layout.bottomMargin: 4
    textStyle: Theme.caption
    font.weight: Font.DemiBold
    color: Theme.secondaryText
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
