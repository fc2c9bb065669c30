import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Questions about the meetings in plain language, and their answers with the moments they come from.
FocusScope {
    id: screen
    // The questions offered while nothing has been asked.
    property var suggestions: []
    readonly property string title: "Ask"

    // Return anywhere on the screen asks, as the send button is the default action.
    Keys.onReturnPressed: ask.submit()
    Keys.onEnterPressed: ask.submit()

    AskModel {
        id: ask
        app: App
    }

    function shown() {
        askField.forceActiveFocus();
        ask.refresh();
    }
    Component.onCompleted: if (visible) shown()
    onVisibleChanged: if (visible) shown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and the one toolbar item.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 10
            Layout.topMargin: 8
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: screen.title
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            ToolButton {
                id: clearButton
                objectName: "clearAnswersButton"
                readonly property string helpText: "Clear answers"
                text: "Clear"
                icon.source: "image://symbol/trash/" + (enabled ? Theme.primaryText : Theme.tertiaryText)
                icon.width: 14
                icon.height: 14
                display: AbstractButton.TextBesideIcon
                enabled: ask.hasAnswers
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: helpText
                onClicked: ask.clear()
            }
        }

        // The question row and its footer.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 10

            Rectangle {
                objectName: "askInputRow"
                Layout.fillWidth: true
                implicitHeight: inputRow.implicitHeight + 24
                radius: 12
                color: Theme.secondaryBackground
                border.width: 1
                border.color: askField.activeFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.7)
                                                   : Qt.rgba(Theme.secondaryFill.r, Theme.secondaryFill.g, Theme.secondaryFill.b, 0.25)

                RowLayout {
                    id: inputRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    Symbol {
                        name: "sparkle.magnifyingglass"
                        color: Theme.accent
                        size: 18
                    }
                    TextField {
                        id: askField
                        objectName: "askField"
                        Layout.fillWidth: true
                        placeholderText: "Ask anything about your meetings…"
                        placeholderTextColor: Theme.secondaryText
                        text: App.askDraft
                        onTextEdited: App.askDraft = text
                        onAccepted: ask.submit()
                        color: Theme.primaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.title3Size
                        leftPadding: 0
                        rightPadding: 0
                        background: null
                        Accessible.name: placeholderText
                    }
                    BusyIndicator {
                        objectName: "askProgress"
                        visible: App.isAsking
                        running: visible
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                    AbstractButton {
                        id: sendButton
                        objectName: "askButton"
                        readonly property string helpText: "Ask"
                        visible: !App.isAsking
                        enabled: ask.canSend
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: helpText
                        Accessible.name: helpText
                        onClicked: ask.submit()
                        contentItem: Symbol {
                            name: "arrow.up.circle.fill"
                            color: sendButton.enabled ? Theme.accent : Theme.tertiaryText
                            size: 22
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Symbol {
                    name: "quote.bubble"
                    color: Theme.secondaryText
                    size: Theme.captionSize + 2
                }
                Label {
                    objectName: "askFooter"
                    Layout.fillWidth: true
                    text: ask.footerText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        ListView {
            id: answerList
            objectName: "answerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: ask.hasAnswers
            clip: true
            spacing: 14
            topMargin: 16
            bottomMargin: 16
            model: ask.answers
            ScrollBar.vertical: ScrollBar {}
            delegate: AnswerCard {
                required property var modelData
                x: 16
                width: answerList.width - 32
                answer: modelData
                askModel: ask
            }
        }

        Item {
            objectName: "askEmptyState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !ask.hasAnswers

            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 60
                spacing: 16

                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "bubble.left.and.text.bubble.right"
                    color: Theme.secondaryText
                    size: 40
                }
                Label {
                    objectName: "askEmptyText"
                    Layout.fillWidth: true
                    text: ask.emptyStateText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    visible: ask.hasMeetings
                    spacing: 6
                    Repeater {
                        model: ask.hasMeetings ? screen.suggestions : []
                        Button {
                            required property string modelData
                            objectName: "suggestionButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: modelData
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.calloutSize
                            padding: 4
                            leftPadding: 10
                            rightPadding: 10
                            onClicked: ask.askSuggestion(modelData)
                        }
                    }
                }
            }
        }
    }
}
