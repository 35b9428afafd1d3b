import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// One unit in full: badge, stamp, duration (ticking while the unit is open), a spinner while it is open or a
// green check once closed, and a close button; the whole text, selectable; the audio player when the unit has
// audio on disk; the folders a stored unit is filed in; the destination, "Copy all" and, for a stored closed
// unit, "Delete" after a confirmation. It follows the unit while the session changes it, and takes the page
// look of the card that opened it. Opened through `UnitDetail.open(Overlay.overlay, {...})`.
Popup {
    id: sheet
    objectName: "unitDetailSheet"
    property alias library: detail.library
    property alias units: detail.units
    property alias unitId: detail.unitId
    property alias given: detail.given
    // Hands in the ticking clock (`now`) for an open unit's duration; the home screen's model.
    property QtObject clock: null
    property string destination
    property bool pageLook: false
    readonly property UnitDetailModel model: detail
    readonly property color cardColor: pageLook ? "#FFFFFFFF" : Theme.surface
    readonly property color textColor: pageLook ? "#FF1F1F23" : Theme.primaryText
    readonly property color secondaryColor: pageLook ? "#FF8A8A93" : Theme.secondaryText
    property bool copied: false

    UnitDetailModel {
        id: detail
        objectName: "unitDetailModel"
        onMessage: text => Shell.showSnackbar(text)
        onCloseRequested: sheet.close()
    }
    Binding { target: detail; property: "now"; value: sheet.clock ? sheet.clock.now : undefined; when: sheet.clock !== null }

    function askDelete() {
        Shell.confirmDelete(detail.deleteMessage, detail.deleteTitle, "Delete", ok => { if (ok) detail.deleteUnit() })
    }

    readonly property real frameWidth: parent ? parent.width : 400
    readonly property real frameHeight: parent ? parent.height : 600
    modal: true
    width: Math.min(frameWidth, 640)
    height: Math.min(frameHeight * 0.85, column.implicitHeight + 32)
    x: (frameWidth - width) / 2
    y: frameHeight - height
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: destroy()
    background: Rectangle {
        color: sheet.cardColor
        radius: 14
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
    }
    enter: Transition { NumberAnimation { property: "y"; from: sheet.frameHeight; duration: 220; easing.type: Easing.OutCubic } }

    contentItem: ColumnLayout {
        id: column
        spacing: 12
        Item { implicitHeight: 4 }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 8
            UnitBadge { type: detail.type }
            StyledText {
                objectName: "unitDetailStamp"
                Layout.fillWidth: true
                text: detail.stamp + " · " + detail.durationText
                textStyle: Theme.footnote
                color: sheet.secondaryColor
            }
            BusyIndicator {
                objectName: "unitDetailSpinner"
                visible: detail.isOpen
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
            }
            Icon {
                objectName: "unitDetailClosed"
                visible: !detail.isOpen
                name: "check_circle"
                size: 20
                color: Theme.success
            }
            Item {
                objectName: "unitDetailClose"
                implicitWidth: 36
                implicitHeight: 36
                Accessible.role: Accessible.Button
                Accessible.name: "Close"
                Icon { anchors.centerIn: parent; name: "close"; size: 22; color: sheet.secondaryColor }
                MouseArea { anchors.fill: parent; onClicked: sheet.close() }
            }
        }

        Flickable {
            id: textScroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: Math.min(body.implicitHeight, 420)
            Layout.minimumHeight: Math.min(body.implicitHeight, 60)
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: textScroll.contentHeight > textScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded; width: 4 }
            TextEdit {
                id: body
                objectName: "unitDetailText"
                width: textScroll.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: detail.bodyText
                color: detail.displayText.length > 0 ? sheet.textColor : sheet.secondaryColor
                selectionColor: Theme.accent
                selectedTextColor: "white"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body.size
            }
        }

        Loader {
            objectName: "unitDetailAudio"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            active: detail.audioFile.length > 0
            visible: active
            sourceComponent: Component {
                AudioPlayerBar {
                    source: detail.audioFile
                    lengthHintMs: detail.durationMs
                    textColor: sheet.textColor
                    secondaryColor: sheet.secondaryColor
                }
            }
        }

        Flow {
            objectName: "unitDetailFolders"
            visible: detail.folderNames.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 6
            Repeater {
                model: detail.folderNames
                Rectangle {
                    required property string modelData
                    objectName: "folderChip"
                    height: 28
                    width: chipRow.implicitWidth + 20
                    radius: 14
                    color: Theme.accentFill
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: "folder"; size: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        StyledText {
                            text: modelData
                            textStyle: Theme.footnote
                            color: Theme.accent
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Layout.bottomMargin: 12
            spacing: 4
            StyledText {
                objectName: "unitDetailDestination"
                Layout.fillWidth: true
                text: "→ " + sheet.destination
                textStyle: Theme.footnote
                color: sheet.secondaryColor
            }
            TextButton {
                objectName: "unitDetailCopy"
                text: sheet.copied ? "Copied" : "Copy all"
                onClicked: {
                    detail.copyAll()
                    sheet.copied = true
                    copiedTimer.restart()
                }
            }
            TextButton {
                objectName: "unitDetailDelete"
                visible: detail.canDelete
                text: "Delete"
                destructive: true
                onClicked: sheet.askDelete()
            }
        }
    }
    Timer { id: copiedTimer; interval: 2000; onTriggered: sheet.copied = false }
}
