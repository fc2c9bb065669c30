import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The tray's recording window: what is recorded, the compact indicator, and the way back to Quorvel.
Pane {
    id: menu
    width: 300
    padding: 14
    background: Rectangle {
        color: Theme.windowBackground
    }

    RecordingIndicatorModel {
        id: rec
        app: App
    }

    ColumnLayout {
        width: menu.availableWidth
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Quorvel"
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "menuStateWord"
                text: rec.menuStateWord
                color: rec.isPaused ? Theme.secondaryText : Theme.recording
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
            }
        }
        RecordingIndicator {
            objectName: "menuIndicator"
            recorder: App.recorder
            compact: true
        }
        Label {
            objectName: "menuSourceLine"
            Layout.fillWidth: true
            text: rec.sourceLine
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "showQuorvelButton"
            text: "Show Quorvel"
            onClicked: WindowActions.showMainWindow()
        }
    }
}
