import QtQuick
import QtQuick.Controls
import Quorvel

// The recording slot of the main window's toolbar: Record, a spinner while starting, the indicator
// while recording or paused, and "Saving…" while the recording is saved.
Item {
    id: toolbar
    implicitWidth: shown.implicitWidth
    implicitHeight: shown.implicitHeight
    readonly property Item shown: rec.toolbarForm === "record" ? recordButton
                                  : rec.toolbarForm === "starting" ? startingSpinner
                                  : rec.toolbarForm === "saving" ? savingRow : indicatorLoader

    RecordingIndicatorModel {
        id: rec
        app: App
    }

    ToolButton {
        id: recordButton
        objectName: "recordButton"
        readonly property string helpText: rec.recordHelp()
        anchors.centerIn: parent
        visible: toolbar.shown === recordButton
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: helpText
        Accessible.name: "Record"
        onClicked: rec.record()
        contentItem: Row {
            spacing: 4
            Symbol {
                name: "record.circle"
                color: Theme.recording
                size: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: "Record"
                // The recording red is too light for text on the toolbar.
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    BusyIndicator {
        id: startingSpinner
        objectName: "startingSpinner"
        readonly property string helpText: "Starting…"
        anchors.centerIn: parent
        implicitWidth: 18
        implicitHeight: 18
        visible: toolbar.shown === startingSpinner
        running: visible
        HoverHandler { id: startingHover }
        ToolTip.visible: startingHover.hovered
        ToolTip.text: helpText
        Accessible.name: helpText
    }

    Row {
        id: savingRow
        objectName: "savingRow"
        anchors.centerIn: parent
        spacing: 6
        visible: toolbar.shown === savingRow
        BusyIndicator {
            implicitWidth: 18
            implicitHeight: 18
            running: savingRow.visible
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: "Saving…"
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // Recording and paused share one indicator, so its pulse carries on across a pause; the next
    // recording gets a new one.
    Loader {
        id: indicatorLoader
        objectName: "toolbarIndicator"
        anchors.centerIn: parent
        active: rec.toolbarForm === "indicator"
        visible: active
        sourceComponent: RecordingIndicator {
            recorder: App.recorder
            compact: false
        }
    }
}
