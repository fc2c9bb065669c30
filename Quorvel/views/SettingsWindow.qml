import QtQuick
import QtQuick.Controls
import Quorvel

// The settings window; the application makes it the first time it is asked for and keeps it.
ApplicationWindow {
    id: window
    objectName: "settings"
    title: "Settings"
    // The view's own size where it gives one: its tabs are 560 wide and as high as the pane shown. The
    // window keeps its place on the screen as it follows (no binding: a bound size would move it).
    readonly property size preferredSize: Qt.size(view.implicitWidth > 0 ? view.implicitWidth : 560,
                                                  view.implicitHeight > 0 ? view.implicitHeight : 480)
    onPreferredSizeChanged: WindowPlace.resize(window, preferredSize.width, preferredSize.height)
    Component.onCompleted: WindowPlace.resize(window, preferredSize.width, preferredSize.height)
    color: Theme.windowBackground
    // Each time it comes forward with no control holding the keyboard, so that a screen reader says where
    // the keyboard is, not only the window's title.
    onActiveChanged: if (active && !KeyboardFocus.holdsControl(window)) view.takeFocus()

    SettingsView {
        id: view
        anchors.fill: parent
    }

    // Closed from the keyboard as desktop settings windows are; Ctrl+Tab goes through the panes.
    Shortcut {
        sequences: ["Escape", StandardKey.Close]
        onActivated: close()
    }
    Shortcut {
        sequence: "Ctrl+Tab"
        onActivated: view.currentIndex = (view.currentIndex + 1) % view.paneCount
    }
    Shortcut {
        sequence: "Ctrl+Shift+Tab"
        onActivated: view.currentIndex = (view.currentIndex + view.paneCount - 1) % view.paneCount
    }

    // Quitting works from here too; the main window's menus only hear their own window.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: AppDelegate.quit()
    }
}
