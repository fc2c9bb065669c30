import QtQuick
import QtQuick.Controls
import Quorvel

// Stands in for the screen until it is built.
Item {

    Label {
        anchors.centerIn: parent
        text: "SidebarView"
        color: Theme.secondaryText
    }
}
