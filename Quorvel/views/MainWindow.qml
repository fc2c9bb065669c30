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

    menuBar: AppMenuBar {}

    ContentView {
        anchors.fill: parent
    }

    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: AppDelegate.openSettings()
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: AppDelegate.quit()
    }
}
