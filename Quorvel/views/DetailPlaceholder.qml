import QtQuick
import QtQuick.Controls
import Quorvel

// The detail column while no meeting is shown: the empty library's first steps, or a hint.
Item {
    DetailPlaceholderModel {
        id: placeholder
        app: App
    }

    Loader {
        anchors.fill: parent
        sourceComponent: placeholder.libraryIsEmpty ? emptyLibrary : noSelection
    }

    Component {
        id: emptyLibrary
        EmptyLibraryView {}
    }

    Component {
        id: noSelection
        Item {
            Column {
                anchors.centerIn: parent
                width: Math.min(440, parent.width - 80)
                spacing: 8

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "waveform"
                    size: 40
                    color: Theme.secondaryText
                }
                Label {
                    objectName: "placeholderTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: placeholder.title
                    color: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2Size
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "placeholderHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: placeholder.hint
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
