import QtQuick
import Quorvel

// The meeting's speakers as chips that go on to further lines when they don't fit; a chip wider than
// the line shortens its name. A chip opens the popover that names its speaker.
FlowLayout {
    id: speakerChips
    property MeetingDetailData detail
    readonly property SpeakerChipsModel chips: chipsModel

    spacing: 6

    SpeakerChipsModel {
        id: chipsModel
        detail: speakerChips.detail
    }

    Repeater {
        model: chipsModel
        SpeakerChip {
            chips: chipsModel
        }
    }
}
