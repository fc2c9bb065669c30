import QtQuick
import QtQuick.Controls
import Quorvel

// The running recording as a capsule: pulsing dot, state, time, level, source, pause and stop, and a
// popover with the recorder's notice. The compact form leaves out the source and the popover.
Item {
    id: indicator
    property RecordingController recorder
    property bool compact: false
    // Set once the dot has been shown; the dot pulses while recording from then on.
    property bool pulse: false

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8

    RecordingIndicatorModel {
        id: rec
        recorder: indicator.recorder
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.recording.r, Theme.recording.g, Theme.recording.b, 0.1)
        border.width: 1
        border.color: Qt.rgba(Theme.recording.r, Theme.recording.g, Theme.recording.b, 0.35)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Rectangle {
            id: dot
            objectName: "recordingDot"
            width: 10
            height: 10
            radius: 5
            anchors.verticalCenter: parent.verticalCenter
            color: rec.isPaused ? Theme.secondaryText : Theme.recording
            Component.onCompleted: indicator.pulse = true

            // The fade to 0.35 and back (0.8 s each way, eased in and out) steps with the recording
            // clock, so it draws no frames of its own; a pause shows the dot whole at once.
            opacity: {
                if (!rec.isRecording || !indicator.pulse)
                    return 1;
                const phase = (indicator.recorder.elapsed % 1.6) / 0.8;
                const t = phase <= 1 ? phase : 2 - phase;
                const eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
                return 1 - 0.65 * eased;
            }
        }
        Label {
            objectName: "recordingStateWord"
            anchors.verticalCenter: parent.verticalCenter
            text: rec.stateWord
            color: rec.isPaused ? Theme.secondaryText : Theme.recording
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            font.bold: true
        }
        Label {
            objectName: "recordingTimer"
            anchors.verticalCenter: parent.verticalCenter
            text: rec.elapsedText
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            font.weight: Font.Medium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        LevelMeter {
            objectName: "recordingMeter"
            anchors.verticalCenter: parent.verticalCenter
            level: rec.level
            bars: 8
            tint: Theme.recording
        }
        Symbol {
            id: sourceSymbol
            objectName: "recordingSource"
            readonly property string helpText: rec.sourceHelp
            visible: !indicator.compact
            anchors.verticalCenter: parent.verticalCenter
            name: rec.sourceSymbol
            color: Theme.secondaryText
            size: 14
            HoverHandler { id: sourceHover }
            ToolTip.visible: sourceHover.hovered
            ToolTip.delay: 600
            ToolTip.text: helpText
        }
        AbstractButton {
            id: pauseButton
            objectName: "pauseButton"
            readonly property string helpText: rec.pauseHelp
            anchors.verticalCenter: parent.verticalCenter
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: helpText
            Accessible.name: helpText
            onClicked: rec.togglePause()
            contentItem: Symbol {
                name: rec.pauseSymbol
                color: Theme.primaryText
                size: 13
            }
        }
        AbstractButton {
            id: stopButton
            objectName: "stopButton"
            readonly property string helpText: "Stop and save"
            anchors.verticalCenter: parent.verticalCenter
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: helpText
            Accessible.name: helpText
            onClicked: rec.stop()
            contentItem: Symbol {
                name: "stop.fill"
                color: Theme.recording
                size: 13
            }
        }
    }

    // Opens for every notice the recorder sets; closing it means the user has read it.
    function presentNotice() {
        if (rec.notice.length === 0)
            noticePopup.close();
        else if (!compact)
            noticePopup.open();
    }
    Component.onCompleted: presentNotice()
    Connections {
        target: rec
        function onNoticeChanged() { indicator.presentNotice() }
    }

    Popup {
        id: noticePopup
        x: (indicator.width - width) / 2
        y: indicator.height + 6
        width: 300
        padding: 14
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        onClosed: rec.dismissNotice()
        background: Rectangle {
            radius: 8
            color: Theme.windowBackground
            border.width: 1
            border.color: Theme.separator
        }

        contentItem: Column {
            spacing: 10
            Label {
                objectName: "noticeText"
                width: parent.width
                text: rec.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
            Button {
                objectName: "openPrivacySettingsButton"
                text: "Open Privacy Settings"
                onClicked: rec.openPrivacySettings()
            }
        }
    }
}
