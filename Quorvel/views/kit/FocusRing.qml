import QtQuick
import Quorvel

// The ring that shows which control has the keyboard focus; laid over or around the control.
Rectangle {
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    radius: 4
}
