import QtQuick
import QtQuick.Layouts
import Quorlin

// "Quorlin 1.2.0 (45)" at the foot of the Settings page.
StyledText {
    property SettingsModel settings: null
    objectName: "versionFooter"
    Layout.fillWidth: true
    Layout.topMargin: 8
    Layout.bottomMargin: 24
    horizontalAlignment: Text.AlignHCenter
    text: settings ? settings.versionLabel : ""
    textStyle: Theme.footnote
    color: Theme.secondaryText
}
