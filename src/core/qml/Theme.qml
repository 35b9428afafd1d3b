pragma Singleton
import QtQuick
import Quorlin

// Colour roles and type styles, light and dark. Text in the primary, secondary, accent and destructive colours
// reads at a contrast of at least 4.5:1 on every background role (tst_accessibility computes it).
QtObject {
    readonly property bool dark: App.theme.dark
    readonly property string fontFamily: App.theme.fontFamily

    readonly property color background: dark ? "#FF000000" : "#FFFFFFFF"
    readonly property color groupedBackground: dark ? "#FF000000" : "#FFF2F2F7"
    readonly property color surface: dark ? "#FF1C1C1E" : "#FFFFFFFF"
    readonly property color raisedSurface: dark ? "#FF2C2C2E" : "#FFF2F2F7"
    readonly property color separator: dark ? "#A6545458" : "#5C3C3C43"
    readonly property color primaryText: dark ? "#FFFFFFFF" : "#FF000000"
    readonly property color secondaryText: dark ? "#99EBEBF5" : "#FF6C6C70"
    readonly property color tertiaryText: dark ? "#4DEBEBF5" : "#4D3C3C43"
    readonly property color accent: dark ? "#FF0A84FF" : "#FF0067D8"
    readonly property color accentFill: dark ? "#290A84FF" : "#1A0067D8"
    readonly property color destructive: dark ? "#FFFF453A" : "#FFD70015"
    readonly property color success: dark ? "#FF30D158" : "#FF34C759"
    readonly property color warning: dark ? "#FFFF9F0A" : "#FFFF9500"
    readonly property color bar: Qt.rgba(background.r, background.g, background.b, 0.85)

    // size, weight, letter spacing, line height factor
    function style(size, weight, spacing, lineHeight) {
        return { "size": size, "weight": weight, "spacing": spacing, "lineHeight": lineHeight }
    }
    readonly property var largeTitle: style(34, Font.Bold, -0.4, 1.12)
    readonly property var title1: style(28, Font.Bold, -0.26, 1.14)
    readonly property var title2: style(22, Font.DemiBold, -0.26, 1.18)
    readonly property var title3: style(20, Font.DemiBold, -0.2, 1.2)
    readonly property var headline: style(17, Font.DemiBold, -0.4, 1.29)
    readonly property var body: style(17, Font.Normal, -0.4, 1.29)
    readonly property var callout: style(16, Font.Normal, -0.32, 1.3)
    readonly property var subhead: style(15, Font.Normal, -0.24, 1.33)
    readonly property var footnote: style(13, Font.Normal, -0.08, 1.38)
    readonly property var caption: style(12, Font.Normal, 0, 1.33)
}
