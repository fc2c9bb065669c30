import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Settings: the voices Quorvel remembers, each of which can be forgotten.
ColumnLayout {
    spacing: 16

    VoicesSettingsModel {
        id: voices
        objectName: "voicesModel"
        app: App
    }

    SettingsSection {
        SettingsNote {
            text: "When you name a speaker in two different meetings, Quorvel remembers their voice and names them automatically in future meetings. Voice fingerprints stay in your library on this computer."
        }
    }

    SettingsSection {
        title: "Remembered voices"

        Repeater {
            model: voices

            RowLayout {
                id: voiceRow
                required property string name
                required property string detail
                required property int index
                objectName: "voiceRow" + index
                Layout.fillWidth: true
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Label {
                        text: voiceRow.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        color: Theme.primaryText
                        Layout.fillWidth: true
                    }
                    Label {
                        text: voiceRow.detail
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                }
                Button {
                    objectName: "forgetButton" + voiceRow.index
                    text: "Forget"
                    onClicked: voices.forget(voiceRow.index)
                }
            }
        }
        Label {
            objectName: "voicesPlaceholder"
            visible: voices.count === 0
            text: "No named voices yet. Click a speaker's name in a meeting to rename them."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
    }
}
