import QtQuick
import QtQuick.Controls
import Quorvel

// The application's one main window. The application shows it, centred, once it is made.
ApplicationWindow {
    objectName: "main"
    title: "Quorvel"
    width: 1320
    height: 840
    minimumWidth: 960
    minimumHeight: 600
    color: Theme.windowBackground

    menuBar: AppMenuBar {
        id: menus
    }

    ContentView {
        anchors.fill: parent
    }

    // Settings and Quit chosen in the menus, whose items carry their keys.
    Connections {
        target: menus
        ignoreUnknownSignals: true
        function onSettingsRequested() { AppDelegate.openSettings() }
        function onQuitRequested() { AppDelegate.quit() }
    }

    // F10 opens the first menu, as in desktop applications.
    Shortcut {
        sequence: "F10"
        onActivated: menus.openFirstMenu()
    }

    // The same keys while the menus have no such items (two owners of one key would both stay silent).
    Shortcut {
        enabled: menus.settingsRequested === undefined
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: AppDelegate.openSettings()
    }

    Shortcut {
        enabled: menus.quitRequested === undefined
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: AppDelegate.quit()
    }
}
