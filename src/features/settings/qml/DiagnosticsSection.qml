import QtQuick
import QtQuick.Layouts
import Quorlin

// The way to the diagnostics log.
SettingsSection {
    objectName: "diagnosticsSection"
    title: "DIAGNOSTICS"

    SettingsRow {
        objectName: "diagnosticsRow"
        icon: "bug_report"
        title: "Diagnostics"
        subtitle: "The error log and the transcript formatting log, to copy into a bug report."
        onActivated: App.router.push("/diagnostics")
    }
}
