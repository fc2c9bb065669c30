import QtQuick
import QtQuick.Controls
import Quorvel

// The status area under the sidebar: the speech models, the meeting being processed and the phone
// inbox, each shown only while it has something to say.
Column {
    id: statusArea
    padding: 12
    spacing: 8

    readonly property real innerWidth: width - leftPadding - rightPadding

    SidebarStatusModel {
        id: status
        app: App
    }

    Column {
        objectName: "modelDownloadStatus"
        visible: status.showsModelProgress
        width: statusArea.innerWidth
        spacing: 4

        Label {
            objectName: "modelStepText"
            width: parent.width
            text: status.modelsText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
        }
        ProgressBar {
            id: bar
            objectName: "modelProgressBar"
            width: parent.width
            from: 0
            to: 1
            value: status.modelsProgress
            background: Rectangle {
                implicitHeight: 5
                radius: 2.5
                color: Theme.quaternaryFill
            }
            contentItem: Item {
                implicitHeight: 5
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 2.5
                    color: Theme.accent
                }
            }
        }
        Label {
            objectName: "modelPercentText"
            text: status.modelsPercentText
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption2Size
        }
    }

    Column {
        objectName: "modelFailure"
        visible: status.showsModelFailure
        width: statusArea.innerWidth
        spacing: 4

        Row {
            spacing: 4
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 12
                color: Theme.orange
            }
            Label {
                objectName: "modelFailureTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: "Speech model unavailable"
                color: Theme.orange
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
            }
        }
        Label {
            objectName: "modelFailureMessage"
            width: parent.width
            text: status.modelsText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption2Size
        }
        Button {
            objectName: "tryAgainButton"
            text: "Try Again"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            padding: 3
            leftPadding: 8
            rightPadding: 8
            onClicked: status.tryAgain()
        }
    }

    Row {
        objectName: "processingRow"
        visible: status.processingText.length > 0
        width: statusArea.innerWidth
        spacing: 6

        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            padding: 0
            running: parent.visible
        }
        Label {
            objectName: "processingText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 20
            text: status.processingText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }
    }

    Row {
        objectName: "inboxRow"
        visible: status.inboxText.length > 0
        width: statusArea.innerWidth
        spacing: 4
        ToolTip.visible: status.inboxHelp.length > 0 && inboxHover.hovered
        ToolTip.delay: 600
        ToolTip.text: status.inboxHelp

        HoverHandler {
            id: inboxHover
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: status.inboxSymbol
            size: 12
            color: Theme.secondaryText
        }
        Label {
            objectName: "inboxText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16
            text: status.inboxText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }
    }
}
