import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// One meeting of the list: source, title, open actions, date and length, then its progress, its
// failure or the start of its summary.
Item {
    id: row
    objectName: "meetingRow"

    required property string title
    required property string dateLine
    required property string sourceSymbol
    required property string sourceHelp
    required property int openActions
    required property string openActionsHelp
    required property string statusLine
    required property string statusText
    required property bool isDeterminate
    required property int progressPercent
    required property string failureText
    required property string summary

    implicitHeight: lines.implicitHeight + 8
    Accessible.role: Accessible.ListItem
    // Read as one line: what the row shows, in its order.
    Accessible.name: [title, dateLabel.text,
                      statusLine === "progress" ? statusText : statusLine === "failed" ? failureText
                      : statusLine === "summary" ? summary : ""].filter(part => part.length > 0).join(", ")

    ColumnLayout {
        id: lines
        y: 4
        width: parent.width
        spacing: 4

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            Item {
                objectName: "sourceSymbol"
                property string helpText: row.sourceHelp
                implicitWidth: 16
                implicitHeight: 16
                Symbol {
                    anchors.centerIn: parent
                    name: row.sourceSymbol
                    color: Theme.secondaryText
                    size: 14
                }
                HoverHandler { id: sourceHover }
                ToolTip.visible: sourceHover.hovered
                ToolTip.text: helpText
                Accessible.role: Accessible.Graphic
                Accessible.name: helpText
            }
            Label {
                objectName: "meetingRowTitle"
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Badge {
                objectName: "openActionsBadge"
                property string helpText: row.openActionsHelp
                visible: row.openActions >= 1
                text: String(row.openActions)
                systemImage: "checklist"
                tint: Theme.accentText
                Layout.leftMargin: 4
                HoverHandler { id: badgeHover }
                ToolTip.visible: badgeHover.hovered
                ToolTip.text: helpText
                Accessible.description: helpText
            }
        }

        Label {
            id: dateLabel
            objectName: "meetingRowDate"
            text: row.dateLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "meetingRowProgress"
            visible: row.statusLine === "progress"
            spacing: 6
            Layout.fillWidth: true

            ProgressBar {
                objectName: "meetingRowBar"
                visible: row.isDeterminate
                from: 0
                to: 100
                value: row.progressPercent
                Layout.preferredWidth: 120
                Layout.maximumWidth: 120
                Layout.preferredHeight: 8
            }
            BusyIndicator {
                objectName: "meetingRowSpinner"
                visible: !row.isDeterminate
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                text: row.statusText
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "meetingRowFailure"
            visible: row.statusLine === "failed"
            spacing: 4
            Layout.fillWidth: true

            Symbol {
                name: "exclamationmark.triangle.fill"
                color: Theme.warningText
                size: 11
                Layout.alignment: Qt.AlignTop
            }
            Label {
                text: row.failureText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.warningText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "meetingRowSummary"
            visible: row.statusLine === "summary"
            text: row.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            Layout.fillWidth: true
        }
    }
}
