import QtQuick
import QtQuick.Controls
import Quorvel

// The small window the tray icon opens during a recording; it goes when it loses the focus.
Window {
    objectName: "recordingMenu"
    title: "Quorvel"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 300
    height: Math.max(menu.implicitHeight, 120)
    color: Theme.windowBackground

    onActiveChanged: if (!active) close()

    RecordingMenu {
        id: menu
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Theme.separator
    }
}
