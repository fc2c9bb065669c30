import QtQuick
import Quorvel

// The meeting's speakers as a row of chips, scrolling sideways when they don't fit; a chip opens
// the popover that names its speaker.
Flickable {
    id: speakerChips
    property MeetingDetailData detail
    readonly property SpeakerChipsModel chips: chipsModel

    implicitHeight: row.implicitHeight
    contentWidth: row.implicitWidth
    contentHeight: row.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    SpeakerChipsModel {
        id: chipsModel
        detail: speakerChips.detail
    }

    Row {
        id: row
        spacing: 6
        Repeater {
            model: chipsModel
            SpeakerChip {
                chips: chipsModel
            }
        }
    }
}
