import QtQuick
import QtQuick.Layouts
import Quorlin

// The bottom line of a unit card and of a recording card: where the text went ("→ Inbox", or a label the
// list gives instead) and the delete icon.
RowLayout {
    id: footer
    property string label
    property bool showDelete: false
    property color secondaryColor: Theme.secondaryText
    signal deleteTapped()

    StyledText {
        objectName: "unitDestination"
        Layout.fillWidth: true
        text: footer.label
        textStyle: Theme.footnote
        color: footer.secondaryColor
    }
    CardIconButton {
        objectName: "unitDelete"
        visible: footer.showDelete
        accessibleName: "Delete"
        icon: "delete_outline"
        color: footer.secondaryColor
        onClicked: footer.deleteTapped()
    }
}
