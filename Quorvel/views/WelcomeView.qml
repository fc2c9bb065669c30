import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The first-run sheet: what the application does, the speech models' download, and a way in.
FocusScope {
    id: sheet
    readonly property string title: "Welcome to Quorvel"

    implicitWidth: 560
    implicitHeight: content.implicitHeight + 72
    focus: true

    // The keyboard starts on the default action.
    function takeFocus() {
        getStarted.forceActiveFocus();
    }

    // "Get Started" is the default action; the sheet closes only through its buttons, so Escape stays here.
    Keys.onReturnPressed: welcome.getStarted()
    Keys.onEnterPressed: welcome.getStarted()
    Keys.onEscapePressed: {}

    WelcomeModel {
        id: welcome
        app: App
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 36
        spacing: 22

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 92
            Layout.preferredHeight: 92
            source: "qrc:/qt/qml/Quorvel/views/icons/quorvel.svg"
            sourceSize: Qt.size(184, 184)
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: sheet.title
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.largeTitleSize
                font.weight: Font.DemiBold
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Record, transcribe, search and ask your meetings — all on this computer."
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 440
            Layout.maximumWidth: 440
            spacing: 14
            Repeater {
                model: [
                    { symbol: "record.circle", title: "Record or import",
                      detail: "Capture your mic and call audio, or drop in m4a, mp3, wav, mp4 or mov files." },
                    { symbol: "person.2.wave.2", title: "Know who said what",
                      detail: "Speakers are separated automatically. Name a voice twice and it's remembered." },
                    { symbol: "checklist", title: "Decisions and action items",
                      detail: "Owners and due dates when they're spoken, one click to Reminders." },
                    { symbol: "sparkle.magnifyingglass", title: "Ask your meetings",
                      detail: "Answers come only from your meetings, with a citation you can play." }
                ]
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 12
                    Item {
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 30
                        Layout.preferredHeight: 22
                        Symbol {
                            anchors.centerIn: parent
                            name: modelData.symbol
                            color: Theme.accent
                            size: Theme.title2Size + 4
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: modelData.title
                            color: Theme.primaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.headlineSize
                            font.weight: Font.DemiBold
                        }
                        Label {
                            Layout.fillWidth: true
                            text: modelData.detail
                            wrapMode: Text.Wrap
                            color: Theme.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySize
                        }
                    }
                }
            }
        }

        // The speech models, as they are now.
        Rectangle {
            objectName: "welcomeModels"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 440
            Layout.maximumWidth: 440
            implicitHeight: models.implicitHeight + 28
            radius: 10
            color: Theme.secondaryBackground

            ColumnLayout {
                id: models
                anchors.fill: parent
                anchors.margins: 14
                spacing: 6

                RowLayout {
                    visible: welcome.state === "working"
                    Layout.fillWidth: true
                    Label {
                        objectName: "welcomeModelStep"
                        Layout.fillWidth: true
                        text: welcome.stateText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.primaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.calloutSize
                        font.weight: Font.Medium
                    }
                    Label {
                        objectName: "welcomeModelPercent"
                        text: welcome.percentText
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.calloutSize
                    }
                }
                ProgressBar {
                    visible: welcome.state === "working"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: welcome.progress
                }
                Label {
                    objectName: "welcomeModelCaption"
                    visible: welcome.state === "working"
                    Layout.fillWidth: true
                    text: welcome.caption
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                }

                RowLayout {
                    objectName: "welcomeModelFailure"
                    visible: welcome.state === "failed"
                    Layout.fillWidth: true
                    spacing: 6
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.triangle.fill"
                        color: Theme.orange
                        size: Theme.bodySize + 2
                    }
                    Label {
                        Layout.fillWidth: true
                        text: welcome.stateText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.orange
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                    }
                }
                Button {
                    id: tryAgain
                    objectName: "welcomeTryAgainButton"
                    visible: welcome.state === "failed"
                    text: "Try Again"
                    onClicked: welcome.prepareModels()
                    FocusRing {
                        control: tryAgain
                        anchors.fill: parent
                        anchors.margins: -2
                    }
                }

                Button {
                    id: download
                    objectName: "welcomeDownloadButton"
                    visible: welcome.state === "notDownloaded"
                    text: "Download Speech Models"
                    onClicked: welcome.prepareModels()
                    FocusRing {
                        control: download
                        anchors.fill: parent
                        anchors.margins: -2
                    }
                }

                RowLayout {
                    objectName: "welcomeModelsReady"
                    visible: welcome.state === "ready"
                    spacing: 6
                    Symbol {
                        name: "checkmark.circle.fill"
                        color: Theme.green
                        size: Theme.bodySize + 2
                    }
                    Label {
                        text: "Speech models are ready."
                        color: Theme.green
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Button {
                id: sample
                objectName: "welcomeSampleButton"
                visible: welcome.hasSample
                text: "Try the Sample Meeting"
                onClicked: welcome.trySample()
                FocusRing {
                    control: sample
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
            Button {
                id: getStarted
                objectName: "getStartedButton"
                text: "Get Started"
                // The prominent style: white on the accent.
                leftPadding: 14
                rightPadding: 14
                contentItem: Label {
                    text: getStarted.text
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                }
                background: Rectangle {
                    implicitHeight: 26
                    radius: 5
                    color: getStarted.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
                    FocusRing {
                        control: getStarted
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: 7
                    }
                }
                onClicked: welcome.getStarted()
            }
        }
    }
}
