import QtQuick
import QtQuick.Layouts
import Quorlin

// The explanation under a setting, in the footnote style.
StyledText {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.bottomMargin: 12
    textStyle: Theme.footnote
    color: Theme.secondaryText
    wrapMode: Text.Wrap
    elide: Text.ElideNone
}
