import QtQuick
import QtQuick.Layouts
import Quorlin

// The speech-engine sheet: one row per engine this computer runs, the chosen one checked, the on-device row
// naming its model. `show()` re-reads the OpenAI key status first, so the rows that need a key say so only
// when there is none.
HomeSheet {
    id: sheet
    objectName: "sttEngineSheet"
    title: "Speech engine"

    function show() { engines.prepare() }

    SttEnginePickerModel {
        id: engines
        objectName: "sttEnginePickerModel"
        app: App
        onReady: sheet.open()
        onMessage: text => Shell.showSnackbar(text)
    }

    Repeater {
        model: engines
        delegate: PickerRow {
            readonly property var row: model
            objectName: "engineRow_" + row.engineId
            title: row.title
            subtitle: row.subtitle
            checked: row.selected
            onTapped: { engines.choose(row.engineId); sheet.close() }
        }
    }
    StyledText {
        objectName: "sttOnDeviceGuide"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 16
        text: engines.onDeviceGuide
        textStyle: Theme.footnote
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
    StyledText {
        objectName: "sttEngineFootnote"
        Layout.fillWidth: true
        Layout.margins: 16
        text: engines.footnote
        textStyle: Theme.footnote
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
}
