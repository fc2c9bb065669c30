import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Where the chosen speech model stands, with the action that state offers.
ColumnLayout {
    id: status
    // As SpeechModels names its states: working, failed, ready, notDownloaded.
    property string stateName
    property real progress
    property string text
    signal prepareRequested

    Layout.fillWidth: true
    spacing: 6

    Label {
        objectName: "speechWorkingText"
        visible: status.stateName === "working"
        text: status.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        color: Theme.primaryText
    }
    ProgressBar {
        objectName: "speechProgress"
        visible: status.stateName === "working"
        from: 0
        to: 1
        value: status.progress
        Layout.fillWidth: true
    }
    RowLayout {
        visible: status.stateName === "failed" || status.stateName === "ready"
        spacing: 6

        Symbol {
            name: status.stateName === "ready" ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
            color: status.stateName === "ready" ? Theme.successText : Theme.warningText
            size: 14
        }
        Label {
            objectName: "speechStatusText"
            text: status.stateName === "ready" ? "Ready" : status.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            color: status.stateName === "ready" ? Theme.successText : Theme.warningText
            Layout.fillWidth: true
        }
    }
    Button {
        objectName: "prepareModelsButton"
        visible: status.stateName === "failed" || status.stateName === "notDownloaded"
        text: status.stateName === "failed" ? "Try Again" : "Download Now"
        onClicked: status.prepareRequested()
    }
}
