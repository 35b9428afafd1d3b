import QtQuick
import QtQuick.Layouts
import Quorlin

// The cloud accounts that linked projects write to: Microsoft for OneNote pages, Google for Google Docs.
// Sign-in opens the system browser; the account's tokens stay in the protected store.
SettingsSection {
    id: section
    objectName: "accountsSection"
    title: "CLOUD ACCOUNTS"

    CloudAccountsModel {
        id: accounts
        objectName: "cloudAccounts"
        app: App
        onMessage: text => Shell.showSnackbar(text)
    }

    AccountRow {
        objectName: "microsoftAccount"
        provider: "microsoft"
        title: "Microsoft (OneNote)"
        purpose: "Sign in to write recordings into your OneNote pages."
        status: accounts.microsoftStatus
        signedIn: accounts.microsoftSignedIn
        waiting: accounts.microsoftWaiting
        onSignIn: accounts.signIn("microsoft")
        onSignOut: accounts.signOut("microsoft")
        onCancel: accounts.cancelSignIn("microsoft")
    }
    AccountRow {
        objectName: "googleAccount"
        provider: "google"
        title: "Google (Google Docs)"
        purpose: "Sign in to append recordings to your Google Docs documents."
        status: accounts.googleStatus
        signedIn: accounts.googleSignedIn
        waiting: accounts.googleWaiting
        onSignIn: accounts.signIn("google")
        onSignOut: accounts.signOut("google")
        onCancel: accounts.cancelSignIn("google")
    }
}
