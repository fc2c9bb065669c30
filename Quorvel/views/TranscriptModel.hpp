#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"

namespace quorvel {

// The rows of a meeting's transcript, which of them plays now and which is flashed, and when the list
// should scroll: along with playback while Follow is on, and to the moment of each focus request.
class TranscriptModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(bool followPlayback READ followPlayback WRITE setFollowPlayback NOTIFY followPlaybackChanged)
    // While this meeting plays.
    Q_PROPERTY(bool showsFollowToggle READ showsFollowToggle NOTIFY playbackChanged)
    // The highlighted row, or -1.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentRowChanged)
    // The flashed row, or -1.
    Q_PROPERTY(int flashedRow READ flashedRow NOTIFY flashedRowChanged)

public:
    enum Role {
        StartRole = Qt::UserRole + 1,
        ClockRole,
        SpeakerNameRole,
        SpeakerColorRole,
        TextRole,
        IsCurrentRole,
        IsFlashedRole,
    };
    Q_ENUM(Role)

    // A row's background, the first that applies.
    enum class RowTint { Flashed, Current, Hovered, None };
    Q_ENUM(RowTint)

    // A segment counts from this long before its start.
    static constexpr double lead = 0.05;
    static constexpr int followScrollMilliseconds = 250;
    static constexpr int focusScrollMilliseconds = 300;
    static constexpr int flashMilliseconds = 1600;

    explicit TranscriptModel(QObject* parent = nullptr);

    // The last segment, in list order, that starts at most `time` + `lead` seconds in; none before
    // the first start.
    static std::optional<std::size_t> currentIndex(const std::vector<TranscriptSegment>& segments, double time);
    Q_INVOKABLE static quorvel::TranscriptModel::RowTint rowTint(bool flashed, bool current, bool hovered);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);
    bool followPlayback() const { return followPlayback_; }
    void setFollowPlayback(bool follow);
    bool showsFollowToggle() const;
    int currentRow() const;
    int flashedRow() const;

    // Opens the meeting at the row's start and plays it.
    Q_INVOKABLE void select(int row);
    // The view came on screen: the model's last focus request is honoured again.
    Q_INVOKABLE void appeared();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void detailChanged();
    void followPlaybackChanged();
    void playbackChanged();
    void currentRowChanged();
    void flashedRowChanged();
    // The view should bring the row to its vertical centre over that many milliseconds.
    void scrollRequested(int row, int milliseconds);
    // A moment was asked for, not merely reached by playback: the keyboard may go on from its row.
    void momentRequested(int row);

private:
    // A segment as its row shows it, with its speaker's name and colour.
    struct Row {
        TranscriptSegment segment;
        std::string speakerName;
        int colorIndex = 0;

        bool operator==(const Row&) const = default;
    };

    AppModel* app() const;
    bool isThisMeetingLoaded() const;
    void followApp();
    void reload();
    const std::vector<TranscriptSegment>& segments() const;
    void updateCurrent(bool followScroll);
    void handleFocusRequest(const std::optional<AppModel::FocusRequest>& request);
    void setFlashed(std::optional<std::int64_t> segmentID);
    int rowOf(std::optional<std::int64_t> segmentID) const;
    void rowChanged(int row, int role);

    QPointer<MeetingDetailData> detail_;
    std::vector<Row> rows_;
    AppLink followedApp_;
    bool followPlayback_ = true;
    std::optional<std::int64_t> currentSegment_;  // at the playback position
    int shownCurrentRow_ = -1;                    // highlighted: played, or positioned past 0
    std::optional<std::int64_t> flashedSegment_;
    QMetaObject::Connection dataConnection_;
    QMetaObject::Connection appConnection_;
};

}  // namespace quorvel
