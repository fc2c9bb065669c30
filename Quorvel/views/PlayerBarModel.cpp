/*
 * Runs the player bar of one meeting on a player that belongs to the app and may be holding
 * another. isLoaded tells the two cases apart: position, length and notice come from the player
 * only when it holds this meeting. Playing and the end of a scrub go through openThisMeeting
 * first, while skipping and speed act on whatever the player holds. followApp joins the player's
 * signals into one changed signal, on which the bar reads its values again.
 */
#include "Quorvel/views/PlayerBarModel.hpp"

#include <algorithm>

#include "Quorvel/views/kit/Retarget.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {

QKeySequence PlayerBarModel::playPauseShortcut() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P); }

QString PlayerBarModel::speedLabel(float speed) {
    if (speed == 1.0f) return QStringLiteral("1×");
    // %g writes no trailing zeros, so 1.5 becomes "1.5×" and 2.0 becomes "2×".
    return QString::asprintf("%g", static_cast<double>(speed)) + QStringLiteral("×");
}

PlayerBarModel::PlayerBarModel(QObject* parent) : QObject(parent) {}

void PlayerBarModel::setDetail(MeetingDetailData* detail) {
    if (!retarget(detail_, detail, this)) return;
    if (detail_) {
        connect(detail_, &MeetingDetailData::appChanged, this, &PlayerBarModel::followApp);
        connect(detail_, &MeetingDetailData::meetingChanged, this, &PlayerBarModel::changed);
    }
    emit detailChanged();
    // Runs without a detail too, which lets go of the player, and emits changed itself.
    followApp();
}

void PlayerBarModel::followApp() {
    retarget(player_, detail_ && detail_->app() ? detail_->app()->player() : nullptr, this);
    if (player_) {
        for (auto signal : {&PlaybackController::meetingIDChanged, &PlaybackController::isPlayingChanged,
                            &PlaybackController::currentTimeChanged, &PlaybackController::durationChanged,
                            &PlaybackController::rateChanged, &PlaybackController::noticeChanged,
                            &PlaybackController::isReadyChanged})
            connect(player_, signal, this, &PlayerBarModel::changed);
    }
    // Sent even when the player is the same or missing, as the values depend on the detail as
    // well.
    emit changed();
}

bool PlayerBarModel::isLoaded() const {
    // The id must be present: otherwise a detail without a meeting could match a player that holds
    // none, as two empty ids are equal.
    return player_ && detail_ && detail_->meetingID() && player_->meetingID() == detail_->meetingID();
}

QString PlayerBarModel::playSymbol() const {
    return isLoaded() && player_->isPlaying() ? QStringLiteral("pause.circle.fill")
                                              : QStringLiteral("play.circle.fill");
}

QString PlayerBarModel::playHelp() const {
    // Follows the player whatever meeting it holds, like the menu command it names.
    const QString verb = player_ && player_->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play");
    return verb + QStringLiteral(" (") + playPauseShortcut().toString(QKeySequence::NativeText) + u')';
}

double PlayerBarModel::duration() const {
    double seconds = 0;
    if (isLoaded())
        seconds = player_->duration();
    else if (detail_ && detail_->meeting())
        seconds = detail_->meeting()->duration;
    // The lower bound keeps a meeting of length zero, or no meeting at all, from giving the bar an
    // empty range.
    return std::max(seconds, minimumDuration);
}

double PlayerBarModel::position() const {
    // The dragged position wins over the player's, so that playback going on meanwhile doesn't
    // pull the handle away.
    if (scrubbing_) return *scrubbing_;
    return isLoaded() ? player_->currentTime() : 0;
}

QString PlayerBarModel::positionText() const { return ViewFormat::clock(position()); }

QString PlayerBarModel::durationText() const { return ViewFormat::clock(duration()); }

QString PlayerBarModel::notice() const { return isLoaded() ? player_->notice() : QString(); }

bool PlayerBarModel::isWaitingForSound() const { return isLoaded() && !player_->isReady(); }

QString PlayerBarModel::speedText() const { return speedLabel(player_ ? player_->rate() : 1.0f); }

QStringList PlayerBarModel::speedLabels() const {
    QStringList labels;
    for (float speed : speeds) labels.push_back(speedLabel(speed));
    return labels;
}

int PlayerBarModel::currentSpeedIndex() const {
    if (!player_) return -1;
    // Exact comparison suits rates that chooseSpeed took from this same table; any other rate
    // gives -1.
    const auto found = std::find(speeds.begin(), speeds.end(), player_->rate());
    return found == speeds.end() ? -1 : static_cast<int>(found - speeds.begin());
}

void PlayerBarModel::skipBack() {
    if (player_) player_->seek(player_->currentTime() - skipSeconds, false);
}

void PlayerBarModel::skipForward() {
    if (player_) player_->seek(player_->currentTime() + skipSeconds, false);
}

// Opens the meeting only if the player doesn't hold it yet, then asks isLoaded again instead of
// assuming success. True also means that player_ is set, which togglePlay and endScrub rely on.
bool PlayerBarModel::openThisMeeting() {
    if (!isLoaded() && detail_ && detail_->app() && detail_->meetingID())
        detail_->app()->open(*detail_->meetingID(), std::nullopt, false);
    // Audio the model won't play (its stored path leads out of the library) stays unloaded; the
    // controls then leave alone whatever the player holds.
    return isLoaded();
}

void PlayerBarModel::togglePlay() {
    if (!openThisMeeting()) return;
    if (player_->isPlaying())
        player_->pause();
    else
        player_->play();
}

void PlayerBarModel::scrub(double seconds) {
    // An empty scrubbing_ equals no number, so the first call of a drag gets through even at 0.
    if (scrubbing_ == seconds) return;
    scrubbing_ = seconds;
    emit changed();
}

void PlayerBarModel::endScrub() {
    if (!scrubbing_) return;
    // The target is held until the seek is done. Dragging from 10 to 42 seconds keeps showing 42
    // meanwhile, where an earlier reset would jump back to the player's time. If the meeting can't
    // be opened, the target is dropped.
    if (openThisMeeting()) player_->seek(*scrubbing_, false);
    scrubbing_.reset();
    emit changed();
}

void PlayerBarModel::chooseSpeed(int index) {
    // The index counts in the order of speedLabels. One outside the table, such as the -1 of
    // currentSpeedIndex, changes nothing.
    if (player_ && index >= 0 && index < static_cast<int>(speeds.size()))
        player_->setRate(speeds[static_cast<std::size_t>(index)]);
}

}  // namespace quorvel
