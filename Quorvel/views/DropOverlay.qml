import QtQuick
import QtQuick.Controls
import Quorvel

// The drop hint over the whole window while files are dragged over it. It takes no events, so the
// drop reaches the window's drop target beneath.
Item {
    id: overlay
    enabled: false

    Item {
        id: card
        anchors.fill: parent
        anchors.margins: 24

        Rectangle {
            anchors.fill: parent
            radius: 18
            color: Theme.regularMaterial
        }

        Canvas {
            id: border
            objectName: "dropBorder"
            readonly property real lineWidth: 2.5
            anchors.fill: parent
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.strokeStyle = Theme.accent;
                ctx.lineWidth = lineWidth;
                ctx.lineCap = "butt";
                ctx.lineJoin = "miter";
                ctx.miterLimit = 10;
                ctx.setLineDash([9 / lineWidth, 6 / lineWidth]);
                ctx.lineDashOffset = 0;
                // Stroked inside the card's edge.
                const inset = lineWidth / 2;
                ctx.beginPath();
                ctx.roundedRect(inset, inset, width - lineWidth, height - lineWidth, 18 - inset, 18 - inset);
                ctx.stroke();
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 10

            Symbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "square.and.arrow.down.on.square"
                size: 42
                color: Theme.accent
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Drop audio or video to transcribe"
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title3Size
                font.weight: Font.DemiBold
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "m4a · mp3 · wav · mp4 · mov"
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
        }
    }
}
