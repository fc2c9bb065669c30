import QtQuick
import QtQuick.Controls
import Quorvel

// What a meeting without lines to show is doing: one progress indicator with a title and a
// subtitle, and the note that its audio stays here.
Item {
    id: processingView
    objectName: "processingView"
    property MeetingDetailData detail

    ProcessingText {
        id: processing
        detail: processingView.detail
        speech: App.speech
    }

    Column {
        anchors.centerIn: parent
        width: Math.max(0, Math.min(360, parent.width - 80))
        spacing: 14

        Column {
            width: parent.width
            spacing: 6
            Label {
                objectName: "processingTitle"
                width: parent.width
                text: processing.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            ProgressBar {
                objectName: "processingProgress"
                width: parent.width
                from: 0
                to: 1
                value: processing.fraction
                indeterminate: !processing.hasFraction
            }
            Label {
                objectName: "processingSubtitle"
                width: parent.width
                text: processing.subtitle
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.shield"
                color: Theme.secondaryText
                size: Theme.calloutSize + 2
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: processing.note
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.calloutSize
            }
        }
    }
}
