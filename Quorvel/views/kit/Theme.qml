pragma Singleton
import QtQuick

// Colours, type sizes and spacings that every screen shares.
QtObject {
    readonly property color accent: Qt.rgba(0.24, 0.42, 0.95, 1)
    readonly property color recording: Qt.rgba(0.93, 0.24, 0.26, 1)
    readonly property color highlight: Qt.rgba(0.98, 0.71, 0.20, 1)
    // System colours, a shade darker than the usual ones so that text in them stays readable on white.
    readonly property color green: "#248a3d"
    readonly property color orange: "#c45f00"
    readonly property color red: "#d70015"
    readonly property color purple: "#8944ab"

    readonly property color windowBackground: "#ffffff"
    readonly property color secondaryBackground: "#f3f3f6"
    readonly property color separator: "#c6c6cc"
    readonly property color primaryText: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color tertiaryText: "#a1a1a6"
    readonly property color quaternaryFill: "#e3e3e8"
    readonly property color secondaryFill: "#8e8e93"
    // Status texts: failures, warnings, success.
    readonly property color errorText: "#d1242f"
    readonly property color warningText: "#c25e00"
    readonly property color successText: "#248a3d"
    // The sidebar's tint, its selected row, and the translucent card of overlays.
    readonly property color sidebarBackground: "#ececf0"
    readonly property color sidebarSelection: Qt.rgba(0.24, 0.42, 0.95, 0.16)
    readonly property color regularMaterial: Qt.rgba(0.97, 0.97, 0.98, 0.9)

    readonly property string fontFamily: "DejaVu Sans"
    readonly property int largeTitleSize: 24
    readonly property int titleSize: 20
    readonly property int title2Size: 16
    readonly property int title3Size: 14
    readonly property int headlineSize: 13
    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int subheadlineSize: 11
    readonly property int footnoteSize: 10
    readonly property int captionSize: 10
    readonly property int caption2Size: 10
}
