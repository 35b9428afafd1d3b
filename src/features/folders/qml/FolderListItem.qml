import QtQuick
import QtQuick.Layouts
import Quorlin

// One folder in a folder list: folder icon, name, a badge with what it holds (member folders plus items), the
// contents description, the listen toggle and "···". A tap (or Enter) opens it; a long press, "···" or the
// menu key opens its menu.
Rectangle {
    id: item
    property string folderId
    property string name
    property int total: 0
    property string description
    property bool listening: false
    // Drawn as a card (among recording cards) instead of a list row with a separator below.
    property bool card: false
    signal tapped()
    signal menuRequested()
    signal listenToggled()

    implicitHeight: Math.max(60, column.implicitHeight + 16)
    color: activeFocus ? Theme.accentFill : Theme.surface
    radius: card ? 12 : 0
    border.width: card ? 1 : 0
    border.color: Theme.separator
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name + ", " + description
    Keys.onReturnPressed: tapped()
    Keys.onEnterPressed: tapped()
    Keys.onMenuPressed: menuRequested()
    FocusRing { outset: item.card ? 2 : 0; radius: item.card ? 14 : 4 }

    MouseArea {
        anchors.fill: parent
        onClicked: item.tapped()
        onPressAndHold: item.menuRequested()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        Icon { name: "folder"; size: 26; color: Theme.accent; Layout.preferredWidth: 28 }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            spacing: 2
            // The name at its own width (elided when the row is too narrow), then the badge.
            Item {
                id: nameRow
                Layout.fillWidth: true
                implicitHeight: Math.max(nameText.implicitHeight, badge.height)
                StyledText {
                    id: nameText
                    objectName: "folderItemName"
                    anchors.verticalCenter: parent.verticalCenter
                    // Measured apart from the shown text, whose implicit width follows its elided width.
                    width: Math.min(Math.ceil(fullName.advanceWidth) + 2, Math.max(0, nameRow.width - badge.width - 8))
                    text: item.name
                }
                TextMetrics { id: fullName; font: nameText.font; text: item.name }
                Rectangle {
                    id: badge
                    objectName: "folderItemBadge"
                    x: nameText.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(22, badgeText.implicitWidth + 12)
                    height: 20
                    radius: 10
                    color: Theme.raisedSurface
                    StyledText {
                        id: badgeText
                        anchors.centerIn: parent
                        text: item.total
                        textStyle: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
            StyledText {
                objectName: "folderItemDescription"
                text: item.description
                textStyle: Theme.footnote
                color: Theme.secondaryText
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        FolderListenToggle {
            listening: item.listening
            folderName: item.name
            onToggled: item.listenToggled()
        }
        ToolbarIconButton {
            objectName: "folderItemMore"
            icon: "more_horiz"
            accessibleName: "Folder actions for " + item.name
            onClicked: item.menuRequested()
        }
    }
    Rectangle {
        visible: !item.card
        anchors.bottom: parent.bottom
        x: 56
        width: parent.width - 56
        height: 1
        color: Theme.separator
    }
}
