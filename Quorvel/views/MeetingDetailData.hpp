#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "QuorvelKit/library/ActionItem.hpp"
#include "QuorvelKit/library/Decision.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/Speaker.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"

namespace quorvel {

// What the detail screen of one meeting shows: the meeting as the library list has it, and its
// transcript, speakers, decisions and action items as the store has them. The four lists are read
// again whenever the store reports a change to this meeting; a read that fails gives an empty list.
class MeetingDetailData : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString meetingID READ meetingIDText WRITE setMeetingIDText NOTIFY meetingIDChanged)
    // False once the meeting is no longer among the loaded meetings.
    Q_PROPERTY(bool exists READ exists NOTIFY meetingChanged)

public:
    explicit MeetingDetailData(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);
    QString meetingIDText() const;
    void setMeetingIDText(const QString& id);
    const std::optional<Uuid>& meetingID() const { return meetingID_; }

    bool exists() const { return meeting_.has_value(); }
    const std::optional<Meeting>& meeting() const { return meeting_; }
    const std::vector<TranscriptSegment>& segments() const { return segments_; }
    const std::vector<Speaker>& speakers() const { return speakers_; }
    const std::vector<Decision>& decisions() const { return decisions_; }
    const std::vector<ActionItem>& actionItems() const { return actionItems_; }
    // The first speaker with the segment's key, if any.
    const Speaker* speaker(const TranscriptSegment& segment) const;

signals:
    void appChanged();
    void meetingIDChanged();
    // The meeting's own fields (title, status, insights) may have changed.
    void meetingChanged();
    // The four lists were read again.
    void dataChanged();

private:
    void followModel();
    void refreshMeeting();
    void reloadIfRevised();
    void reload();

    AppLink app_;
    std::optional<Uuid> meetingID_;
    std::optional<Meeting> meeting_;
    std::optional<std::int64_t> loadedRevision_;
    std::vector<TranscriptSegment> segments_;
    std::vector<Speaker> speakers_;
    std::vector<Decision> decisions_;
    std::vector<ActionItem> actionItems_;
};

}  // namespace quorvel
