import QtQuick
import Quorvel

// A row of bars showing an audio level from 0 to 1.
Row {
    id: meter
    property real level
    property int bars: 8
    property color tint: Theme.recording

    spacing: 2
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Input level"
    Accessible.description: ViewFormat.percent(level) + " percent"

    Repeater {
        model: Math.max(0, meter.bars)
        Rectangle {
            required property int index
            readonly property bool lit: ViewFormat.isBarLit(meter.level, index, meter.bars)
            objectName: "levelBar"
            width: 3
            height: 6 + 1.6 * index
            radius: 1.5
            anchors.verticalCenter: parent.verticalCenter
            // Bars light at once: a fade would redraw the whole window every frame while someone speaks.
            color: lit ? meter.tint : Qt.rgba(Theme.secondaryFill.r, Theme.secondaryFill.g, Theme.secondaryFill.b, 0.25)
        }
    }
}
