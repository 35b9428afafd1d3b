import QtQuick
import QtQuick.Layouts
import Quorlin

// One cloud account in the accounts section: who is signed in, and the one action that fits (sign in, sign
// out, or cancel a sign-in still waiting for the browser).
Item {
    id: row
    property string provider
    property string title
    property string purpose
    property string status
    property bool signedIn: false
    property bool waiting: false
    signal signIn()
    signal signOut()
    signal cancel()
    Layout.fillWidth: true
    implicitHeight: Math.max(56, body.implicitHeight + 20)

    RowLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Icon { name: row.signedIn ? "cloud_done" : "cloud_off"; color: row.signedIn ? Theme.accent : Theme.secondaryText }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText { Layout.fillWidth: true; text: row.title; wrapMode: Text.WordWrap; elide: Text.ElideNone }
            StyledText {
                objectName: row.provider + "Status"
                Layout.fillWidth: true
                text: row.waiting ? "Waiting for the browser… Finish signing in there, then come back." : row.status
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            StyledText {
                Layout.fillWidth: true
                visible: !row.signedIn && !row.waiting
                text: row.purpose
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
        FocusButton {
            objectName: row.provider + "Action"
            text: row.waiting ? "Cancel" : row.signedIn ? "Sign out" : "Sign in"
            destructive: row.signedIn && !row.waiting
            accessibleName: (row.waiting ? "Cancel the sign-in to " : row.signedIn ? "Sign out of " : "Sign in to ")
                            + row.title
            onClicked: row.waiting ? row.cancel() : row.signedIn ? row.signOut() : row.signIn()
        }
    }
}
