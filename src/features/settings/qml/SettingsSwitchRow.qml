import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// A setting that is on or off: the title, the switch, and the explanation below. The switch shows the stored
// value (`checked`); a flip asks for the change (`toggled`) and shows the stored value again, so a failed
// write never leaves the switch lying.
Item {
    id: row
    property string title
    property string help
    property bool checked: false
    signal toggled(bool on)
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 16

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 12
            StyledText { Layout.fillWidth: true; text: row.title; wrapMode: Text.WordWrap; elide: Text.ElideNone }
            Switch {
                id: control
                objectName: "settingSwitch"
                checked: row.checked
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.CheckBox
                Accessible.name: row.title
                Accessible.description: row.help
                onToggled: {
                    row.toggled(checked)
                    checked = Qt.binding(() => row.checked)
                }
                indicator: Rectangle {
                    implicitWidth: 46
                    implicitHeight: 28
                    x: control.leftPadding
                    y: (control.height - height) / 2
                    radius: height / 2
                    color: control.checked ? Theme.success : Theme.raisedSurface
                    border.color: control.checked ? color : Theme.separator
                    Rectangle {
                        x: control.checked ? parent.width - width - 2 : 2
                        y: 2
                        width: parent.height - 4
                        height: width
                        radius: width / 2
                        color: "#FFFFFFFF"
                        border.color: Theme.separator
                        Behavior on x { NumberAnimation { duration: 120 } }
                    }
                }
                Keys.onReturnPressed: { toggle(); toggled() }
                Keys.onEnterPressed: { toggle(); toggled() }
                FocusRing { radius: height / 2 + 2; shown: control.activeFocus }
            }
        }
        StyledText {
            visible: row.help.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: row.help
            textStyle: Theme.footnote
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
