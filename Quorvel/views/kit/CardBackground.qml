import QtQuick
import QtQuick.Controls
import Quorvel

// The shared card: content at the leading edge of the full width offered, padded, on a rounded,
// faintly outlined background.
Pane {
    padding: 14
    background: Rectangle {
        radius: 12
        color: Theme.secondaryBackground
        border.width: 0.5
        border.color: Qt.rgba(Theme.separator.r, Theme.separator.g, Theme.separator.b, 0.6)
    }
}
