import QtQuick
import QtQuick.Controls
import Quorvel

// The main window's menus. What each command says, whether it can be chosen and what it does come
// from AppCommands; Settings and Quit are handed to the shell through the two signals.
MenuBar {
    id: bar

    readonly property AppCommands commands: AppCommands { app: App }

    signal settingsRequested()
    signal quitRequested()

    // Alt and a title's underlined letter open its menu; so does F10 for the first.
    function openFirstMenu() {
        const first = bar.itemAt(0);
        if (first)
            first.triggered();
    }

    Connections {
        target: bar.commands
        function onSettingsRequested() { bar.settingsRequested() }
        function onQuitRequested() { bar.quitRequested() }
        function onAppChanged() { fileMenu.placeSampleItem() }
    }

    CommandMenu {
        id: fileMenu
        objectName: "fileMenu"
        title: "&File"

        // Without a sample the item is not in the menu at all; with one it follows Import.
        function placeSampleItem() {
            const index = fileMenu.indexOf(sampleItem)
            if (bar.commands.hasSample && index < 0)
                fileMenu.insertItem(fileMenu.indexOf(importItem) + 1, sampleItem)
            else if (!bar.commands.hasSample && index >= 0)
                fileMenu.takeItem(index)
        }
        Component.onCompleted: placeSampleItem()

        CommandMenuItem {
            objectName: "newRecordingItem"
            shortcutText: bar.commands.nativeText(bar.commands.recordingShortcut)
            action: Action {
                text: bar.commands.recordingTitle
                shortcut: bar.commands.recordingShortcut
                onTriggered: bar.commands.toggleRecording()
            }
        }
        CommandMenuItem {
            id: importItem
            objectName: "importItem"
            shortcutText: bar.commands.nativeText(bar.commands.importShortcut)
            action: Action {
                text: bar.commands.importTitle
                shortcut: bar.commands.importShortcut
                onTriggered: bar.commands.importAudioOrVideo()
            }
        }
        MenuItem {
            id: sampleItem
            objectName: "sampleItem"
            text: bar.commands.sampleTitle
            onTriggered: bar.commands.addSampleMeeting()
        }
        MenuSeparator {}
        CommandMenuItem {
            objectName: "exportItem"
            shortcutText: bar.commands.nativeText(bar.commands.exportShortcut)
            action: Action {
                text: bar.commands.exportTitle
                shortcut: bar.commands.exportShortcut
                enabled: bar.commands.hasSelection
                onTriggered: bar.commands.exportMeetingNote()
            }
        }
        MenuSeparator {}
        CommandMenuItem {
            objectName: "settingsItem"
            shortcutText: bar.commands.nativeText(bar.commands.settingsShortcut)
            action: Action {
                text: bar.commands.settingsTitle
                shortcut: bar.commands.settingsShortcut
                onTriggered: bar.commands.openSettings()
            }
        }
        CommandMenuItem {
            objectName: "quitItem"
            shortcutText: bar.commands.nativeText(bar.commands.quitShortcut)
            action: Action {
                text: bar.commands.quitTitle
                shortcut: bar.commands.quitShortcut
                onTriggered: bar.commands.quit()
            }
        }
    }

    CommandMenu {
        id: meetingMenu
        objectName: "meetingMenu"
        title: "&Meeting"

        CommandMenuItem {
            objectName: "playItem"
            shortcutText: bar.commands.nativeText(bar.commands.playShortcut)
            action: Action {
                text: bar.commands.playTitle
                shortcut: bar.commands.playShortcut
                enabled: bar.commands.hasLoadedMeeting
                onTriggered: bar.commands.playPause()
            }
        }
        CommandMenuItem {
            objectName: "backItem"
            shortcutText: bar.commands.nativeText(bar.commands.backShortcut)
            action: Action {
                text: bar.commands.backTitle
                shortcut: bar.commands.backShortcut
                enabled: bar.commands.hasLoadedMeeting
                onTriggered: bar.commands.back15Seconds()
            }
        }
        CommandMenuItem {
            objectName: "forwardItem"
            shortcutText: bar.commands.nativeText(bar.commands.forwardShortcut)
            action: Action {
                text: bar.commands.forwardTitle
                shortcut: bar.commands.forwardShortcut
                enabled: bar.commands.hasLoadedMeeting
                onTriggered: bar.commands.forward15Seconds()
            }
        }
        MenuSeparator {}
        CommandMenuItem {
            objectName: "pauseRecordingItem"
            shortcutText: bar.commands.nativeText(bar.commands.pauseRecordingShortcut)
            action: Action {
                text: bar.commands.pauseRecordingTitle
                shortcut: bar.commands.pauseRecordingShortcut
                enabled: bar.commands.isRecording
                onTriggered: bar.commands.pauseResumeRecording()
            }
        }
        MenuSeparator {}
        CommandMenuItem {
            objectName: "askItem"
            shortcutText: bar.commands.nativeText(bar.commands.askShortcut)
            action: Action {
                text: bar.commands.askTitle
                shortcut: bar.commands.askShortcut
                onTriggered: bar.commands.askYourMeetings()
            }
        }
        MenuItem {
            objectName: "remindersItem"
            action: Action {
                text: bar.commands.remindersTitle
                enabled: bar.commands.hasSelection
                onTriggered: bar.commands.addToReminders()
            }
        }
    }
}
