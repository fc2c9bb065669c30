import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// One answer: the question, who wrote it, its claims with their cited moments, and its note.
CardBackground {
    id: card
    // An answer as AskModel gives it.
    property var answer
    property AskModel askModel

    objectName: "answerCard"

    ColumnLayout {
        width: card.availableWidth
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "answerQuestion"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: card.answer.question
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            Badge {
                objectName: "answerOrigin"
                Layout.alignment: Qt.AlignTop
                text: card.answer.originText
                systemImage: card.answer.originSymbol
                tint: card.answer.byClaude ? Theme.purple : Theme.green
            }
        }

        Row {
            objectName: "answerNotFound"
            visible: card.answer.isEmpty
            spacing: 6
            Accessible.role: Accessible.StaticText
            Accessible.name: card.answer.notFoundMessage
            Symbol {
                name: "magnifyingglass"
                color: Theme.secondaryText
                size: Theme.bodySize
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: card.answer.notFoundMessage
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
        }

        Repeater {
            model: card.answer.claims
            ColumnLayout {
                id: claim
                required property var modelData
                Layout.fillWidth: true
                spacing: 6

                TextEdit {
                    objectName: "answerClaim"
                    Layout.fillWidth: true
                    // Escaped pieces with the speaker in semibold, built by AskModel.
                    text: claim.modelData.text
                    textFormat: TextEdit.RichText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.primaryText
                    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
                    selectedTextColor: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    Accessible.role: Accessible.StaticText
                    Accessible.name: getText(0, length)
                }
                FlowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    visible: claim.modelData.citations.length > 0
                    Repeater {
                        model: claim.modelData.citations
                        CitationChip {
                            required property var modelData
                            citation: modelData
                            askModel: card.askModel
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "answerNote"
            Layout.fillWidth: true
            visible: card.answer.note.length > 0
            spacing: 6
            Symbol {
                Layout.alignment: Qt.AlignTop
                name: "info.circle"
                color: Theme.secondaryText
                size: Theme.captionSize + 2
            }
            Label {
                Layout.fillWidth: true
                text: card.answer.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
            }
        }
    }
}
