import QtQuick
import QtQuick.Controls
import Quorvel

// Stands in for the view until it is built.
Item {
    // The shown meeting and what was loaded for it.
    property MeetingDetailData detail
    Label {
        anchors.centerIn: parent
        text: "TranscriptView"
        color: Theme.secondaryText
    }
}
