/*
 * Holds a copy of one meeting and its four lists, chosen by an app model and a meeting id.
 * Changing either runs followModel, which refreshes everything. After that the meeting follows
 * meetingsChanged, and the lists follow revisionsChanged through the revision they were loaded at.
 */
#include "MeetingDetailData.hpp"

#include "Quorvel/app/ReadOrEmpty.hpp"

namespace quorvel {

MeetingDetailData::MeetingDetailData(QObject* parent) : QObject(parent) {}

void MeetingDetailData::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::meetingsChanged, this, &MeetingDetailData::refreshMeeting),
            connect(app, &AppModel::revisionsChanged, this, &MeetingDetailData::reloadIfRevised),
        });
    }
    emit appChanged();
    followModel();
}

QString MeetingDetailData::meetingIDText() const {
    return meetingID_ ? QString::fromStdString(meetingID_->string()) : QString();
}

void MeetingDetailData::setMeetingIDText(const QString& id) {
    const auto parsed = Uuid::fromString(id.toStdString());
    if (parsed == meetingID_) return;
    meetingID_ = parsed;
    emit meetingIDChanged();
    followModel();
}

const Speaker* MeetingDetailData::speaker(const TranscriptSegment& segment) const {
    for (const Speaker& speaker : speakers_) {
        // The pointer leads into speakers_ and is valid only until the next reload.
        if (speaker.key == segment.speakerKey) return &speaker;
    }
    return nullptr;
}

void MeetingDetailData::followModel() {
    loadedRevision_.reset();
    // The meeting comes first, so that handlers of dataChanged already find it matching the new
    // lists.
    refreshMeeting();
    reload();
}

void MeetingDetailData::refreshMeeting() {
    auto meeting = app_ ? app_->meeting(meetingID_) : std::nullopt;
    if (meeting == meeting_) return;
    meeting_ = std::move(meeting);
    emit meetingChanged();
}

void MeetingDetailData::reloadIfRevised() {
    // The signal doesn't say which meeting changed, so revisions are compared: loaded at 4 and
    // still at 4 means another meeting changed.
    if (!app_ || !meetingID_ || loadedRevision_ == app_->revision(*meetingID_)) return;
    reload();
}

void MeetingDetailData::reload() {
    if (!app_ || !meetingID_) {
        segments_.clear();
        speakers_.clear();
        decisions_.clear();
        actionItems_.clear();
    } else {
        const Uuid id = *meetingID_;
        MeetingStore& store = app_->store();
        // Taken before the reads: if the revision rises during them, the stored one is behind and
        // the next signal reads again.
        loadedRevision_ = app_->revision(id);
        segments_ = readOrEmpty([&] { return store.segments(id); });
        speakers_ = readOrEmpty([&] { return store.speakers(id); });
        decisions_ = readOrEmpty([&] { return store.decisions(id); });
        actionItems_ = readOrEmpty([&] { return store.actionItems(id); });
    }
    emit dataChanged();
}

}  // namespace quorvel
