pragma Singleton
import QtQuick

// Opens the unit detail sheet over the window of `overlay` (a card's `Overlay.overlay`). The sheet's file is
// compiled on first use; each sheet lives until it closes, whatever happens to the card that opened it.
QtObject {
    property Component _sheet: null
    function open(overlay, properties) {
        if (!_sheet) _sheet = Qt.createComponent("qrc:/Quorlin/features/shared/qml/UnitDetailSheet.qml")
        if (_sheet.status !== Component.Ready) {
            console.warn(_sheet.errorString())
            return null
        }
        properties.parent = overlay
        const sheet = _sheet.createObject(overlay, properties)
        if (sheet) sheet.open()
        return sheet
    }
}
