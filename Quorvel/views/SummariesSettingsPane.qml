import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Settings: the Claude API key and what Claude is used for.
ColumnLayout {
    spacing: 16

    SummariesSettingsModel {
        id: claude
        objectName: "summariesModel"
        app: App
    }

    SettingsSection {
        SettingsNote {
            text: "Quorvel writes summaries, decisions and action items on this computer. Add a Claude API key for richer summaries and answers. Only transcript text is sent to Anthropic, and only when a key is set \u2014 never audio."
        }
    }

    SettingsSection {
        title: "Claude API key"

        SettingsValueRow {
            visible: claude.hasKey
            label: "Key"
            value: "Saved in your keyring"
            symbol: "key.fill"
        }
        RowLayout {
            visible: claude.hasKey
            spacing: 8

            Button {
                objectName: "testKeyButton"
                text: "Test Key"
                enabled: !claude.checking
                onClicked: claude.testKey()
            }
            Button {
                objectName: "removeKeyButton"
                text: "Remove Key"
                palette.buttonText: Theme.errorText
                onClicked: claude.removeKey()
            }
            BusyIndicator {
                visible: claude.checking
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
        }

        TextField {
            objectName: "keyField"
            visible: !claude.hasKey
            placeholderText: claude.keyFieldTitle
            placeholderTextColor: Theme.secondaryText
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoPredictiveText
            text: claude.keyDraft
            onTextEdited: claude.keyDraft = text
            onAccepted: claude.saveKey()
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            Accessible.name: claude.keyFieldTitle
            Layout.fillWidth: true
        }
        RowLayout {
            visible: !claude.hasKey
            spacing: 8
            Layout.fillWidth: true

            Button {
                objectName: "saveKeyButton"
                text: "Save Key"
                enabled: claude.canSave
                onClicked: claude.saveKey()
            }
            BusyIndicator {
                visible: claude.checking
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Item {
                Layout.fillWidth: true
            }
            // A link: Tab reaches it, Return or Space opens the page in the browser.
            AbstractButton {
                id: keyPageLink
                objectName: "keyPageLink"
                text: "Get a key"
                hoverEnabled: true
                Accessible.role: Accessible.Link
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: claude.openKeyPage()

                contentItem: Label {
                    text: keyPageLink.text
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.underline: keyPageLink.hovered
                    color: Theme.accentText
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                FocusRing {
                    control: keyPageLink
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
        }

        Label {
            objectName: "keyMessage"
            visible: claude.message.length > 0
            text: claude.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: claude.messageIsError ? Theme.errorText : Theme.secondaryText
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        title: "Use Claude for"

        SettingsValueRow {
            objectName: "summariesUseRow"
            label: "Summaries"
            value: claude.summariesUse
        }
        SettingsSwitch {
            objectName: "askAnswersSwitch"
            text: "Ask answers"
            enabled: claude.hasKey
            checked: App.settings.useClaudeForAsk
            onToggled: checked => App.settings.useClaudeForAsk = checked
        }
    }
}
