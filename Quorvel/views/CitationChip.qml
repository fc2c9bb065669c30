import QtQuick
import QtQuick.Controls
import Quorvel

// One cited moment: plays its meeting from there.
AbstractButton {
    id: chip
    // A citation as AskModel gives it.
    property var citation
    property AskModel askModel
    readonly property string helpText: citation.toolTip

    objectName: "citationButton"
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: helpText
    Accessible.role: Accessible.Button
    Accessible.name: citation.accessibleName
    Accessible.description: helpText
    onClicked: askModel.play(citation.meetingID, citation.timestamp)

    contentItem: Row {
        spacing: 4
        Symbol {
            name: "play.circle.fill"
            color: Theme.accent
            size: Theme.captionSize + 2
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: "citationTitle"
            // One line: a long title is cut, the tooltip shows it whole.
            width: Math.min(implicitWidth, 240)
            text: chip.citation.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: "·"
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: "citationClock"
            text: chip.citation.clock
            textFormat: Text.PlainText
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, chip.down ? 0.2 : 0.1)
        FocusRing {
            control: chip
            anchors.fill: parent
            radius: height / 2
        }
    }
}
