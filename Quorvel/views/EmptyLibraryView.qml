import QtQuick
import QtQuick.Controls
import Quorvel

// The first-run screen of an empty library: record, import, or try the sample.
Item {
    id: emptyLibrary

    DetailPlaceholderModel {
        id: placeholder
        app: App
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(480, emptyLibrary.width - 80)
        spacing: 18

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "waveform.badge.mic"
            size: 54
            color: Theme.accent
        }

        Column {
            width: parent.width
            spacing: 6

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Your meetings, remembered"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2Size
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Record a meeting, drop in an audio or video file, or try the sample.\nEverything is transcribed on this computer."
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                lineHeight: 1.2
                wrapMode: Text.Wrap
            }
        }

        Row {
            id: buttons
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Button {
                id: recordButton
                objectName: "emptyLibraryRecordButton"
                text: "Record"
                icon.source: "image://symbol/record.circle/#ffffff"
                icon.color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                padding: 8
                leftPadding: 14
                rightPadding: 14
                palette.buttonText: "white"
                background: Rectangle {
                    objectName: "emptyLibraryRecordFill"
                    radius: 6
                    color: parent.down ? Qt.darker(Theme.recording, 1.15) : Theme.recording
                    FocusRing {
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: 8
                        control: recordButton
                    }
                }
                onClicked: App.toggleRecording()
            }
            Button {
                objectName: "emptyLibraryImportButton"
                text: "Import Audio…"
                icon.source: "image://symbol/square.and.arrow.down/" + Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                padding: 8
                leftPadding: 14
                rightPadding: 14
                onClicked: App.presentImportPanel()
            }
            Button {
                objectName: "importSampleButton"
                visible: App.hasSample
                text: "Try the Sample Meeting"
                icon.source: "image://symbol/sparkles/" + Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                padding: 8
                leftPadding: 14
                rightPadding: 14
                onClicked: placeholder.importSample()
            }
        }
    }
}
