import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The playback bar under a meeting: skip, play or pause, position, slider, length and speed.
Rectangle {
    id: playerBar
    property MeetingDetailData detail
    readonly property PlayerBarModel player: barModel

    // In a narrow bar only the slider gives way, and never below a usable length.
    component BarButton: ToolButton {
        id: barButton
        property string symbol
        property color tint: Theme.primaryText
        property real symbolSize: 18
        property string help
        Layout.minimumWidth: implicitWidth
        flat: true
        padding: 2
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: help
        Accessible.name: help
        contentItem: Symbol {
            name: barButton.symbol
            color: barButton.tint
            size: barButton.symbolSize
            FocusRing {
                anchors.fill: parent
                anchors.margins: -3
                radius: width / 2
                control: barButton
            }
        }
    }

    component ClockText: Label {
        Layout.preferredWidth: Math.max(52, implicitWidth)
        Layout.minimumWidth: implicitWidth
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
    }

    implicitHeight: column.implicitHeight + 20
    color: Theme.secondaryBackground

    PlayerBarModel {
        id: barModel
        detail: playerBar.detail
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 6

        RowLayout {
            id: row
            Layout.fillWidth: true
            spacing: 12

            BarButton {
                objectName: "backButton"
                symbol: "gobackward.15"
                help: "Back 15 seconds"
                onClicked: barModel.skipBack()
            }
            BarButton {
                objectName: "playButton"
                symbol: barModel.playSymbol
                // Dimmed while the sound output is awaited; a click is still taken.
                tint: barModel.isWaitingForSound ? Theme.secondaryText : Theme.accent
                symbolSize: 26
                help: barModel.playHelp
                onClicked: barModel.togglePlay()
            }
            BarButton {
                objectName: "forwardButton"
                symbol: "goforward.15"
                help: "Forward 15 seconds"
                onClicked: barModel.skipForward()
            }
            ClockText {
                objectName: "positionText"
                horizontalAlignment: Text.AlignRight
                text: barModel.positionText
            }
            Slider {
                id: slider
                objectName: "positionSlider"
                Layout.fillWidth: true
                Layout.minimumWidth: 120
                Accessible.name: "Playback position"
                FocusRing {
                    anchors.fill: parent
                    anchors.margins: -2
                    control: slider
                }
                from: 0
                to: barModel.duration
                value: barModel.position
                // A drag only moves the knob; the player is positioned when it is let go. Keys move it at once.
                onMoved: {
                    barModel.scrub(value);
                    if (!pressed)
                        barModel.endScrub();
                }
                onPressedChanged: if (!pressed) barModel.endScrub()
            }
            ClockText {
                objectName: "totalText"
                horizontalAlignment: Text.AlignLeft
                text: barModel.durationText
            }
            ToolButton {
                id: speedButton
                objectName: "speedButton"
                Layout.minimumWidth: implicitWidth
                flat: true
                text: barModel.speedText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                hoverEnabled: true
                ToolTip.visible: hovered && !speedMenu.visible
                ToolTip.delay: 600
                ToolTip.text: "Playback speed"
                Accessible.name: "Playback speed " + text
                onClicked: speedMenu.open()

                Menu {
                    id: speedMenu
                    objectName: "speedMenu"
                    y: -height
                    Instantiator {
                        model: barModel.speedLabels
                        delegate: MenuItem {
                            required property int index
                            required property string modelData
                            objectName: "speedItem"
                            text: modelData
                            // Checked is the speed in use, for a screen reader; the row draws its own mark.
                            checkable: true
                            checked: barModel.currentSpeedIndex === index
                            indicator: null
                            onTriggered: {
                                barModel.chooseSpeed(index);
                                checked = Qt.binding(() => barModel.currentSpeedIndex === index);
                            }
                            contentItem: Row {
                                spacing: 6
                                Symbol {
                                    objectName: "speedCheck"
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "checkmark"
                                    size: 12
                                    opacity: barModel.currentSpeedIndex === index ? 1 : 0
                                }
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData
                                    textFormat: Text.PlainText
                                    color: Theme.primaryText
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.bodySize
                                }
                            }
                        }
                        onObjectAdded: (index, object) => speedMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => speedMenu.removeItem(object)
                    }
                }
            }
        }

        Label {
            objectName: "soundWaitText"
            Layout.fillWidth: true
            visible: barModel.isWaitingForSound
            text: "Waiting for the sound output…"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }

        Label {
            objectName: "noticeText"
            Layout.fillWidth: true
            visible: barModel.notice !== ""
            text: barModel.notice
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
        }
    }
}
