import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The microphone picker: "System default", then every input device with an icon by its label. Choosing a
// row stores the device for this run (the recording's side states) and closes the sheet.
HomeSheet {
    id: sheet
    objectName: "micPickerSheet"
    title: "Microphone"
    // Where the choice lives: the recording's side states (selectedInputDeviceId, selectInputDevice).
    property QtObject sideStates: null

    onAboutToShow: mics.reload()

    MicPickerModel {
        id: mics
        objectName: "micPickerModel"
        app: App
        selectedId: sheet.sideStates ? sheet.sideStates.selectedInputDeviceId : ""
        onChosen: (deviceId, label) => {
            if (sheet.sideStates) sheet.sideStates.selectInputDevice(deviceId, label)
            sheet.close()
        }
    }

    Repeater {
        model: mics
        delegate: PickerRow {
            readonly property var row: model
            readonly property int rowIndex: index
            objectName: row.isDefault ? "micRowDefault" : "micRow_" + row.deviceId
            icon: row.isDefault ? "settings_voice" : row.icon
            title: row.label
            subtitle: row.isDefault && !mics.loading ? row.subtitle : ""
            checked: row.selected
            onTapped: mics.choose(rowIndex)
        }
    }
    BusyIndicator {
        objectName: "micPickerLoading"
        Layout.alignment: Qt.AlignHCenter
        running: mics.loading
        visible: running
    }
    StyledText {
        objectName: "micPickerNone"
        visible: mics.noDevices
        Layout.fillWidth: true
        Layout.margins: 16
        text: "No other microphones detected. Plug in a USB mic or connect a Bluetooth headset to see more options here."
        textStyle: Theme.footnote
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
}
