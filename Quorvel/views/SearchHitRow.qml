import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// One search hit: speaker, moment, a badge when it was found by meaning, and the text with the matched
// words marked. The whole row is the button that opens the meeting there.
AbstractButton {
    id: hitRow
    objectName: "searchResult"

    required property var hit
    property string badgeText

    padding: 0
    topPadding: 3
    bottomPadding: 3
    hoverEnabled: true
    // Whether the list's keyboard focus is on this hit.
    property bool current: false
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: hit.speakerName + ", " + hit.clock + (hit.isKeywordMatch ? "" : ", " + badgeText) + ": " + hit.text
    Accessible.focused: current

    background: Rectangle {
        radius: 6
        color: hitRow.pressed ? Theme.quaternaryFill : "transparent"
        FocusRing {
            anchors.fill: parent
            radius: 6
            visible: hitRow.current
        }
    }

    contentItem: Column {
        spacing: 3

        // A long name gives way; the moment and the badge keep their room, and the rest of the line stays
        // empty after them. The gaps are margins, so that the empty rest adds none of its own. Layouts place
        // items on whole pixels: a name held to its fractional width would lose its last letter to that.
        RowLayout {
            width: parent.width
            spacing: 0
            Label {
                objectName: "searchResultSpeaker"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.rightMargin: 6
                text: hitRow.hit.speakerName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "searchResultTime"
                Layout.minimumWidth: implicitWidth
                text: hitRow.hit.clock
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
            }
            Badge {
                objectName: "similarMeaningBadge"
                Layout.minimumWidth: implicitWidth
                Layout.leftMargin: 6
                visible: !hitRow.hit.isKeywordMatch
                text: hitRow.badgeText
                tint: Theme.purple
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Label {
            id: hitText
            objectName: "searchResultText"
            width: parent.width
            // Rich text ignores a line limit: the item shows the first three lines and clips the rest.
            height: Math.min(implicitHeight, Math.ceil(lineMetrics.lineSpacing * 3))
            // Built from escaped pieces: the hit's own text never reaches the markup unescaped.
            text: hitRow.hit.richText
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            clip: true
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize

            FontMetrics {
                id: lineMetrics
                font: hitText.font
            }
        }
    }
}
