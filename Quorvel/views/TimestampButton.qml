import QtQuick
import QtQuick.Controls
import Quorvel

// A moment of the recording as a small clock text; a click plays from there.
AbstractButton {
    id: button
    property real time
    readonly property string clockText: ViewFormat.clock(time)
    readonly property string helpText: "Play from " + clockText

    text: clockText
    padding: 0
    leftPadding: 5
    rightPadding: 5
    topPadding: 1
    bottomPadding: 1
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: helpText
    Accessible.name: helpText

    contentItem: Text {
        text: button.clockText
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
    }
    background: Rectangle {
        radius: 4
        color: Qt.rgba(Theme.quaternaryFill.r, Theme.quaternaryFill.g, Theme.quaternaryFill.b, 0.5)
    }
}
