import QtQuick
import QtQuick.Templates as T
import Quorvel

// The ring that shows which control has the keyboard focus; laid over or around the control. Given its
// control, it shows whenever that control holds the focus other than by a click: Tab, an arrow key, or a
// dialog or list handing the focus over.
Rectangle {
    property T.Control control: null

    visible: control !== null && control.activeFocus && control.focusReason !== Qt.MouseFocusReason
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    radius: 4
}
