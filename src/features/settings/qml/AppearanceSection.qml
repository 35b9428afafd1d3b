import QtQuick
import QtQuick.Layouts
import Quorlin

// Light, dark, or whatever the desktop uses; remembered for the next start.
SettingsSection {
    id: section
    objectName: "appearanceSection"
    title: "APPEARANCE"
    readonly property string mode: settings ? settings.appearance : "system"

    Repeater {
        model: [
            { "mode": "system", "title": "Match the system", "icon": "brightness_auto",
              "subtitle": "Follows your desktop's light or dark setting" },
            { "mode": "light", "title": "Light", "icon": "light_mode", "subtitle": "" },
            { "mode": "dark", "title": "Dark", "icon": "dark_mode", "subtitle": "" }
        ]
        delegate: ChoiceRow {
            objectName: "appearance_" + modelData.mode
            icon: modelData.icon
            title: modelData.title
            subtitle: modelData.subtitle
            checked: section.mode === modelData.mode
            onChosen: section.settings.setAppearance(modelData.mode)
        }
    }
}
