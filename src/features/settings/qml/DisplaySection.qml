import QtQuick
import QtQuick.Layouts
import Quorlin

// How the transcript reads: the live text size and the punctuation switch.
SettingsSection {
    id: section
    objectName: "displaySection"
    title: "DISPLAY"
    readonly property var scale: settings ? settings.fontScale : null

    Item {
        Layout.fillWidth: true
        implicitHeight: sizeColumn.implicitHeight + 16
        ColumnLayout {
            id: sizeColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 12
                StyledText { Layout.fillWidth: true; text: "Transcript text size" }
                FocusButton {
                    objectName: "textSmaller"
                    text: "−"
                    accessibleName: "Smaller transcript text"
                    enabled: section.scale ? section.scale.canDecrease : false
                    onClicked: section.scale.decrease()
                }
                StyledText {
                    objectName: "textSizeLabel"
                    Layout.preferredWidth: 56
                    horizontalAlignment: Text.AlignHCenter
                    text: section.scale ? section.scale.percentLabel : ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Transcript text size " + text
                }
                FocusButton {
                    objectName: "textLarger"
                    text: "+"
                    accessibleName: "Larger transcript text"
                    enabled: section.scale ? section.scale.canIncrease : false
                    onClicked: section.scale.increase()
                }
            }
            StyledText {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: "How big the live transcript reads in the box while recording."
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }
    SettingsSwitchRow {
        objectName: "stripPunctuationRow"
        title: "Strip punctuation"
        help: "Drop periods, commas, and other marks from the transcript (words and paragraph breaks kept). Handy for pause-heavy dictation, where the live engine adds a period at every pause."
        checked: section.settings && section.settings.stt ? section.settings.stt.stripPunctuation : false
        onToggled: on => section.settings.setStripPunctuation(on)
    }
}
