import QtQuick
import QtQuick.Controls
import Quorvel

// One transcript line: its clock time, the speaker in the speaker's colour, and the text. A click
// anywhere on the row plays from its start.
Item {
    id: row
    property string clock
    property string speakerName
    property color speakerColor
    property string text
    // How the background is tinted: flashed, current, hovered or not at all.
    property int tint: TranscriptModel.None
    readonly property bool hovering: hover.hovered
    signal selected

    objectName: "transcriptLine"
    implicitHeight: content.implicitHeight + 14
    Accessible.role: Accessible.Button
    Accessible.name: clock + ", " + speakerName + ", " + text
    Accessible.onPressAction: row.selected()
    ToolTip.visible: hovering
    ToolTip.delay: 600
    ToolTip.text: "Click to play from here"

    HoverHandler {
        id: hover
    }
    TapHandler {
        gesturePolicy: TapHandler.WithinBounds
        onTapped: row.selected()
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: {
            switch (row.tint) {
            case TranscriptModel.Flashed:
                return Qt.rgba(Theme.highlight.r, Theme.highlight.g, Theme.highlight.b, 0.3);
            case TranscriptModel.Current:
                return Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14);
            case TranscriptModel.Hovered:
                return Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.05);
            default:
                return "transparent";
            }
        }
    }

    Row {
        id: content
        x: 10
        y: 7
        width: row.width - 20
        spacing: 10

        // In the speaker name's font, so the two share their baseline.
        Label {
            width: 44
            horizontalAlignment: Text.AlignRight
            text: row.clock
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }
        Column {
            width: parent.width - 54
            spacing: 2
            Label {
                id: speaker
                width: parent.width
                text: row.speakerName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.speakerColor
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
            }
            TextEdit {
                width: parent.width
                text: row.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.primaryText
                selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
                selectedTextColor: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                Accessible.ignored: true
                // The text takes the press for selecting; a click without a drag still plays the row.
                TapHandler {
                    gesturePolicy: TapHandler.DragThreshold
                    onTapped: row.selected()
                }
            }
        }
    }
}
