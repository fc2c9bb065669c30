import QtQuick
import QtQuick.Controls
import Quorvel

// Stands in for the screen until it is built.
Item {
    // The questions offered while nothing has been asked.
    property var suggestions: []
    Label {
        anchors.centerIn: parent
        text: "AskView"
        color: Theme.secondaryText
    }
}
