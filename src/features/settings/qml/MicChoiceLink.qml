import QtQuick
import QtQuick.Layouts
import Quorlin

// Under a recording error that asks the user to choose another microphone: the button that opens the
// microphone picker in Settings.
FocusButton {
    property string message
    objectName: "chooseMicrophone"
    visible: message.indexOf("choose another microphone") >= 0
    Layout.alignment: Qt.AlignHCenter
    text: "Choose microphone…"
    accessibleName: "Choose another microphone"
    onClicked: App.router.push("/settings", { "open": "microphone" })
}
