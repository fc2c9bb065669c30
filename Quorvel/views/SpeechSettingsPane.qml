import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Settings: which speech model, its state, and deleting what was downloaded.
ColumnLayout {
    id: pane
    spacing: 16

    SpeechSettingsModel {
        id: speech
        app: App
    }

    SettingsSection {
        title: "Speech model"

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Label {
                text: "Model"
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                color: Theme.primaryText
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Repeater {
                    model: speech.choices

                    RadioButton {
                        id: option
                        required property var modelData
                        required property int index
                        objectName: "speechChoice" + modelData.title
                        text: modelData.title
                        checked: speech.selectedIndex === index
                        onClicked: speech.choose(index)
                        Accessible.name: modelData.title
                        Layout.fillWidth: true
                        FocusRing {
                            control: option
                            anchors.fill: parent
                        }

                        contentItem: Column {
                            leftPadding: option.indicator.width + option.spacing
                            spacing: 2

                            Label {
                                text: option.modelData.title
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.bodySize
                                color: Theme.primaryText
                            }
                            Label {
                                text: option.modelData.detail
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
                            }
                        }
                    }
                }
            }
        }
        SpeechStatusRow {
            objectName: "speechStatus"
            stateName: App.speech.stateName
            progress: App.speech.progress
            text: App.speech.text
            onPrepareRequested: speech.prepare()
        }
    }

    SettingsSection {
        SettingsNote {
            text: speech.note
        }
        Button {
            objectName: "deleteModelsButton"
            text: "Delete Downloaded Models\u2026"
            palette.buttonText: Theme.errorText
            onClicked: confirmDelete.open()
        }
    }

    Dialog {
        id: confirmDelete
        objectName: "deleteModelsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Delete the downloaded speech models?"
        width: 360
        // Escape cancels; Return takes the focused button, at first the default one.
        focus: true
        onOpened: confirmDeleteModels.forceActiveFocus()

        Label {
            text: "They download again the next time you transcribe a meeting."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            width: parent.width
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }

        footer: DialogButtonBox {
            Button {
                objectName: "cancelDeleteModelsButton"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            Button {
                id: confirmDeleteModels
                objectName: "confirmDeleteModelsButton"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                text: "Delete Models"
                palette.buttonText: Theme.errorText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: speech.deleteModels()
    }
}
