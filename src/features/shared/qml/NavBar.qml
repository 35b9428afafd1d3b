import QtQuick
import Quorlin
import QtQuick.Layouts

// A screen's top bar: leading buttons, the title and trailing buttons, on the translucent bar colour.
Rectangle {
    id: bar
    property string title
    property alias leading: leadingRow.data
    property alias trailing: trailingRow.data
    implicitHeight: 52
    color: Theme.bar
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        RowLayout { id: leadingRow; spacing: 0 }
        StyledText {
            objectName: "navBarTitle"
            text: bar.title
            textStyle: Theme.headline
            Layout.fillWidth: true
            Layout.leftMargin: 8
        }
        RowLayout { id: trailingRow; spacing: 4 }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }
}
