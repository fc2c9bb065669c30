import QtQuick
import QtQuick.Controls
import Quorvel

// A moment of the recording as a small clock text; a click plays from there.
AbstractButton {
    id: button
    property real time
    readonly property string clockText: ViewFormat.clock(time)
    readonly property string helpText: "Play from " + clockText
    // What plays from there, for a screen reader: the key point, decision or action item beside it.
    property string subject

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
    Accessible.name: subject.length > 0 ? helpText + ": " + subject : helpText
    Accessible.description: helpText

    contentItem: Label {
        text: button.clockText
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
    }
    background: Rectangle {
        radius: 4
        color: Qt.rgba(Theme.quaternaryFill.r, Theme.quaternaryFill.g, Theme.quaternaryFill.b, 0.5)
        FocusRing {
            anchors.fill: parent
            control: button
        }
    }
}
