pragma Singleton
import QtQuick

// Colours, type sizes and spacings that every screen shares.
QtObject {
    readonly property color accent: Qt.rgba(0.24, 0.42, 0.95, 1)
    // Text in the accent colour, dark enough to read on the accent's own faint tints, one laid over another
    // (a badge on the selected row) included.
    readonly property color accentText: "#244ec0"
    readonly property color recording: Qt.rgba(0.93, 0.24, 0.26, 1)
    readonly property color highlight: Qt.rgba(0.98, 0.71, 0.20, 1)
    // System colours, darker than the usual ones so that small text in them reads on every background here,
    // their own faint tints included.
    readonly property color green: "#1a6b2f"
    readonly property color orange: "#9a4a00"
    readonly property color red: "#b80010"
    readonly property color purple: "#7d3d9e"

    readonly property color windowBackground: "#ffffff"
    readonly property color secondaryBackground: "#f3f3f6"
    readonly property color separator: "#c6c6cc"
    readonly property color primaryText: "#1d1d1f"
    // Dark enough for small text on every background here, the sidebar's tint and its badges included.
    readonly property color secondaryText: "#5a5a5f"
    readonly property color tertiaryText: "#a1a1a6"
    readonly property color quaternaryFill: "#e3e3e8"
    readonly property color secondaryFill: "#8e8e93"
    // The edge of a control drawn as an outline (a check box), dark enough to stand out from every
    // background here.
    readonly property color controlEdge: "#808085"
    // Status texts: failures, warnings, success.
    readonly property color errorText: "#b81f29"
    readonly property color warningText: "#9a4a00"
    readonly property color successText: "#1a6b2f"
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
