import QtQuick
import QtQuick.Controls
import Quorvel

// Stands in for the screen until it is built.
Item {
    // The meeting shown, by its id's text.
    property string meetingID
    Label {
        anchors.centerIn: parent
        text: "MeetingDetailView"
        color: Theme.secondaryText
    }
}
