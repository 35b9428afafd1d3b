import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// Library sync: sign in to the backend so that changes made here are uploaded to the user's account.
// Downloading the changes of other devices is not built yet, and the card says so.
SettingsSection {
    id: section
    objectName: "librarySyncSection"
    title: "LIBRARY SYNC (POC)"

    readonly property var sync: App.sync
    readonly property bool unavailable: sync && sync.backendReady && !sync.backendAvailable
    readonly property bool signedIn: sync && sync.accountEmail !== ""
    property bool signingIn: false
    property bool signingOut: false
    property string error: ""

    function signIn() {
        if (signingIn || email.text.trim() === "" || password.text === "") return
        signingIn = true
        error = ""
        sync.signInFromUi(email.text, password.text)
    }

    Connections {
        target: section.sync
        function onSignInFinished(message) {
            section.signingIn = false
            section.error = message
            if (message === "") password.text = ""
        }
        function onSignOutFinished() { section.signingOut = false }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 10

        StyledText {
            objectName: "syncUnavailable"
            visible: section.unavailable
            Layout.fillWidth: true
            text: "Sync is unavailable this launch (the cloud client failed to start). The app works normally without it."
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        // Signed out
        ColumnLayout {
            visible: !section.unavailable && !section.signedIn
            Layout.fillWidth: true
            spacing: 10
            StyledText {
                Layout.fillWidth: true
                text: "Sign in to mirror this library to your other devices. Everything keeps working without an account — sync is an upgrade, never a wall."
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            SettingsTextField {
                id: email
                objectName: "syncEmail"
                Layout.fillWidth: true
                placeholderText: "Email"
                accessibleName: "Email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                enabled: !section.signingIn
                onAccepted: password.forceActiveFocus()
            }
            SettingsTextField {
                id: password
                objectName: "syncPassword"
                Layout.fillWidth: true
                placeholderText: "Password"
                accessibleName: "Password"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                enabled: !section.signingIn
                onAccepted: section.signIn()
            }
            StyledText {
                objectName: "syncError"
                visible: section.error !== ""
                Layout.fillWidth: true
                text: section.error
                color: Theme.destructive
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            FocusButton {
                objectName: "syncSignIn"
                Layout.fillWidth: true
                text: "Sign in"
                filled: true
                busy: section.signingIn
                enabled: email.text.trim() !== "" && password.text !== ""
                onClicked: section.signIn()
            }
        }

        // Signed in
        ColumnLayout {
            visible: !section.unavailable && section.signedIn
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                StyledText {
                    objectName: "syncAccount"
                    Layout.fillWidth: true
                    text: section.sync ? "Signed in as " + section.sync.accountEmail : ""
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideNone
                }
                FocusButton {
                    objectName: "syncSignOut"
                    text: "Sign out"
                    busy: section.signingOut
                    onClicked: {
                        section.signingOut = true
                        section.sync.signOutFromUi()
                    }
                }
            }
            StyledText {
                objectName: "syncStatus"
                Layout.fillWidth: true
                text: section.sync ? section.sync.statusText : ""
                textStyle: Theme.footnote
                color: Theme.secondaryText
            }
            StyledText {
                objectName: "syncPending"
                Layout.fillWidth: true
                text: section.sync ? section.sync.uploadText : ""
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            StyledText {
                Layout.fillWidth: true
                text: "For now this device uploads what you change here. Bringing in the changes made on your other devices comes in the next version."
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            StyledText {
                Layout.fillWidth: true
                text: "Signing out stops the mirroring — everything on this device stays."
                textStyle: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
    }
}
