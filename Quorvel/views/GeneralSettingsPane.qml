import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Settings: system audio, the iPhone inbox and the library folder.
ColumnLayout {
    spacing: 16

    GeneralSettingsModel {
        id: general
        app: App
    }

    SettingsSection {
        title: "Recording"

        SettingsSwitch {
            objectName: "systemAudioSwitch"
            text: "Include audio from calls and apps (system audio)"
            checked: App.settings.recordSystemAudio
            onToggled: checked => App.settings.recordSystemAudio = checked
        }
        SettingsNote {
            caption: true
            text: "Records your microphone and what your computer plays, so both sides of a video call are captured."
        }
    }

    SettingsSection {
        title: "iPhone"

        SettingsSwitch {
            objectName: "inboxSwitch"
            text: "Import recordings from the iPhone app"
            checked: general.importFromICloud
            onToggled: checked => general.importFromICloud = checked
        }
        SettingsValueRow {
            label: "Watched folder"
            value: general.watchedFolder
        }
        Button {
            objectName: "showInboxButton"
            text: "Show Folder in File Manager"
            enabled: general.canShowInbox
            onClicked: general.showInbox()
        }
    }

    SettingsSection {
        title: "Library"

        SettingsValueRow {
            objectName: "locationRow"
            label: "Location"
            value: general.location
        }
        Button {
            objectName: "showLibraryButton"
            text: "Show Library in File Manager"
            onClicked: general.showLibrary()
        }
    }
}
