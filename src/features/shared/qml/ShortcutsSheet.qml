import QtQuick
import QtQuick.Layouts
import Quorlin

// The list of keyboard shortcuts (F1, Ctrl+/, or "Keyboard shortcuts" in Settings).
HomeSheet {
    id: sheet
    objectName: "shortcutsSheet"
    title: "Keyboard shortcuts"

    Repeater {
        model: KeyboardShortcuts.all
        delegate: RowLayout {
            required property var modelData
            objectName: "shortcutRow"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            spacing: 16
            Rectangle {
                Layout.preferredWidth: Math.max(keysLabel.implicitWidth + 16, 150)
                Layout.alignment: Qt.AlignTop
                implicitHeight: keysLabel.implicitHeight + 8
                radius: 6
                color: Theme.raisedSurface
                border.color: Theme.separator
                StyledText {
                    id: keysLabel
                    objectName: "shortcutKeys"
                    anchors.centerIn: parent
                    text: modelData.keys
                    textStyle: Theme.subhead
                    font.weight: Font.DemiBold
                }
            }
            StyledText {
                objectName: "shortcutAction"
                Layout.fillWidth: true
                text: modelData.action
                textStyle: Theme.subhead
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
        }
    }
}
