#include "TranscriptModel.hpp"

#include <QTimer>

#include "Quorvel/views/kit/SpeakerPalette.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {
namespace {

const std::vector<TranscriptSegment> noSegments;

}  // namespace

TranscriptModel::TranscriptModel(QObject* parent) : KeyedListModel(parent) {}

std::optional<std::size_t> TranscriptModel::currentIndex(const std::vector<TranscriptSegment>& segments, double time) {
    for (std::size_t i = segments.size(); i-- > 0;) {
        if (segments[i].start <= time + lead) return i;
    }
    return std::nullopt;
}

TranscriptModel::RowTint TranscriptModel::rowTint(bool flashed, bool current, bool hovered) {
    if (flashed) return RowTint::Flashed;
    if (current) return RowTint::Current;
    if (hovered) return RowTint::Hovered;
    return RowTint::None;
}

void TranscriptModel::setDetail(MeetingDetailData* detail) {
    if (detail_ == detail) return;
    disconnect(dataConnection_);
    disconnect(appConnection_);
    detail_ = detail;
    if (detail_) {
        dataConnection_ = connect(detail_, &MeetingDetailData::dataChanged, this, &TranscriptModel::reload);
        appConnection_ = connect(detail_, &MeetingDetailData::appChanged, this, &TranscriptModel::followApp);
    }
    emit detailChanged();
    followApp();
    reload();
}

AppModel* TranscriptModel::app() const { return detail_ ? detail_->app() : nullptr; }

const std::vector<TranscriptSegment>& TranscriptModel::segments() const {
    return detail_ ? detail_->segments() : noSegments;
}

void TranscriptModel::followApp() {
    if (!followedApp_.retarget(app())) return;
    if (followedApp_) {
        PlaybackController* player = followedApp_->player();
        const auto moved = [this] { updateCurrent(true); };
        followedApp_.keep({
            connect(player, &PlaybackController::currentTimeChanged, this, moved),
            connect(player, &PlaybackController::meetingIDChanged, this, moved),
            connect(player, &PlaybackController::isPlayingChanged, this, moved),
            connect(player, &PlaybackController::meetingIDChanged, this, &TranscriptModel::playbackChanged),
            connect(player, &PlaybackController::isPlayingChanged, this, &TranscriptModel::playbackChanged),
            connect(followedApp_, &AppModel::focusRequestChanged, this,
                    [this] { handleFocusRequest(followedApp_->focusRequest()); }),
        });
    }
    emit playbackChanged();
}

void TranscriptModel::reload() {
    std::vector<Row> rows;
    for (const TranscriptSegment& segment : segments()) {
        const Speaker* speaker = detail_->speaker(segment);
        rows.push_back({segment, speaker ? speaker->name : Speaker::defaultName(segment.speakerKey),
                        speaker ? speaker->colorIndex : 0});
    }
    updateRows(rows_, std::move(rows), [](const Row& row) { return row.segment.id; });
    updateCurrent(true);
    emit flashedRowChanged();
}

bool TranscriptModel::isThisMeetingLoaded() const {
    return app() && detail_->meetingID() && app()->player()->meetingID() == detail_->meetingID();
}

bool TranscriptModel::showsFollowToggle() const { return isThisMeetingLoaded() && app()->player()->isPlaying(); }

void TranscriptModel::setFollowPlayback(bool follow) {
    if (follow == followPlayback_) return;
    followPlayback_ = follow;
    emit followPlaybackChanged();
}

int TranscriptModel::currentRow() const { return shownCurrentRow_; }

int TranscriptModel::flashedRow() const { return rowOf(flashedSegment_); }

int TranscriptModel::rowOf(std::optional<std::int64_t> segmentID) const {
    if (!segmentID) return -1;
    const auto& all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].id == *segmentID) return static_cast<int>(i);
    }
    return -1;
}

void TranscriptModel::updateCurrent(bool followScroll) {
    const auto& all = segments();
    std::optional<std::size_t> index;
    const PlaybackController* player = app() ? app()->player() : nullptr;
    if (isThisMeetingLoaded()) index = currentIndex(all, player->currentTime());
    const auto segment = index ? std::optional<std::int64_t>(all[*index].id) : std::nullopt;

    // A freshly loaded meeting that has not played shows no current row; a paused one keeps it.
    const bool shows = index && (player->isPlaying() || player->currentTime() > 0);
    const int shownRow = shows ? static_cast<int>(*index) : -1;
    if (shownRow != shownCurrentRow_) {
        const int old = shownCurrentRow_;
        shownCurrentRow_ = shownRow;
        rowChanged(old, IsCurrentRole);
        rowChanged(shownRow, IsCurrentRole);
        emit currentRowChanged();
    }

    if (segment == currentSegment_) return;
    currentSegment_ = segment;
    if (followScroll && followPlayback_ && player && player->isPlaying() && index)
        emit scrollRequested(static_cast<int>(*index), followScrollMilliseconds);
}

void TranscriptModel::appeared() {
    if (app()) handleFocusRequest(app()->focusRequest());
}

void TranscriptModel::handleFocusRequest(const std::optional<AppModel::FocusRequest>& request) {
    if (!request || !detail_ || request->meetingID != detail_->meetingID()) return;
    const auto& all = segments();
    if (all.empty()) return;
    const std::size_t target = currentIndex(all, request->time).value_or(0);
    const std::int64_t id = all[target].id;
    emit scrollRequested(static_cast<int>(target), focusScrollMilliseconds);
    emit momentRequested(static_cast<int>(target));
    setFlashed(id);
    // Only this request's own flash is cleared: a later request may have flashed another line meanwhile.
    QTimer::singleShot(flashMilliseconds, this, [this, id] {
        if (flashedSegment_ == id) setFlashed(std::nullopt);
    });
}

void TranscriptModel::setFlashed(std::optional<std::int64_t> segmentID) {
    if (segmentID == flashedSegment_) return;
    const int old = flashedRow();
    flashedSegment_ = segmentID;
    rowChanged(old, IsFlashedRole);
    rowChanged(flashedRow(), IsFlashedRole);
    emit flashedRowChanged();
}

void TranscriptModel::rowChanged(int row, int role) {
    if (row < 0 || row >= rowCount()) return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {role});
}

void TranscriptModel::select(int row) {
    if (!app() || !detail_->meetingID() || row < 0 || row >= rowCount()) return;
    app()->open(*detail_->meetingID(), segments()[static_cast<std::size_t>(row)].start, true);
}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const TranscriptSegment& segment = row.segment;
    switch (role) {
        case StartRole:
            return segment.start;
        case ClockRole:
            return ViewFormat::clock(segment.start);
        case SpeakerNameRole:
            return QString::fromStdString(row.speakerName);
        case SpeakerColorRole:
            return SpeakerPalette::textColorAt(row.colorIndex);
        case TextRole:
            return QString::fromStdString(segment.text);
        case IsCurrentRole:
            return index.row() == shownCurrentRow_;
        case IsFlashedRole:
            return flashedSegment_ && segment.id == *flashedSegment_;
        default:
            return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    return {{StartRole, "start"},
            {ClockRole, "clock"},
            {SpeakerNameRole, "speakerName"},
            {SpeakerColorRole, "speakerColor"},
            {TextRole, "text"},
            {IsCurrentRole, "isCurrent"},
            {IsFlashedRole, "isFlashed"}};
}

}  // namespace quorvel
