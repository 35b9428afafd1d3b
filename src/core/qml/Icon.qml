import QtQuick
import Quorlin

// An icon from the Material Icons font (installed by the install script), named as in its catalogue:
// "delete", "folder", "chevron_right". The font's ligatures turn the name into the glyph, so screens name
// icons and never code points.
Text {
    id: icon
    property string name
    property real size: 22
    text: name
    color: Theme.secondaryText
    font.family: "Material Icons"
    font.pixelSize: size
    // Keeps the box square while the font loads or when a name is unknown (it would show as a word).
    width: size
    height: size
    clip: true
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
