/*
 * Holds one player for the loaded meeting and mirrors its state in properties that signal only
 * real changes. Commands pass through here to the player; time, end, stop and readiness come back
 * over four connections, which load makes and stop cuts. The playing flag is set by play and
 * cleared by pause, stop or the player's own signals, while readiness is always asked of the
 * player and never stored.
 */
#include "Quorvel/capture/PlaybackController.hpp"

#include <cmath>
#include <utility>

#include "Quorvel/capture/PulseAudioPlayer.hpp"

namespace quorvel {

namespace {

// A play this close to the end starts again from the beginning.
constexpr double restartMargin = 0.25;

}  // namespace

PlaybackController::PlaybackController(QObject* parent)
    : PlaybackController([](const std::filesystem::path& file) { return std::make_unique<PulseAudioPlayer>(file); },
                         parent) {}

PlaybackController::PlaybackController(PlayerFactory makePlayer, QObject* parent)
    : QObject(parent), makePlayer_(std::move(makePlayer)) {}

PlaybackController::~PlaybackController() { stop(); }

QString PlaybackController::meetingIDText() const {
    return meetingID_ ? QString::fromStdString(meetingID_->string()) : QString();
}

void PlaybackController::load(const Uuid& meetingID, const std::filesystem::path& file, double duration) {
    // Only the meeting is compared: another file or duration for the loaded one has no effect
    // until a stop.
    if (meetingID_ == meetingID) return;
    // Resets the old meeting's state before the new one is published, so its position and notice
    // don't carry over.
    stop();
    setMeetingID(meetingID);
    setDuration(duration);
    // No check of the file: one that can't be played gives a player that never moves and says why.
    player_ = makePlayer_(file);
    timeObserver_ = connect(player_.get(), &AudioPlayer::timeChanged, this, &PlaybackController::timeObserverTick);
    endObserver_ = connect(player_.get(), &AudioPlayer::playedToEnd, this, &PlaybackController::didPlayToEnd);
    stopObserver_ = connect(player_.get(), &AudioPlayer::stopped, this, &PlaybackController::didStop);
    readyObserver_ = connect(player_.get(), &AudioPlayer::readyChanged, this, &PlaybackController::isReadyChanged);
    emit isReadyChanged();
}

void PlaybackController::timeObserverTick(double seconds) {
    setCurrentTime(std::isfinite(seconds) ? seconds : 0);
    if (player_) {
        // The player's own length replaces the stored one as soon as it is finite and above zero.
        const double length = player_->duration();
        if (std::isfinite(length) && length > 0) setDuration(length);
    }
}

// The position stays where it is, so a play after the end falls within the restart margin and
// begins at 0.
void PlaybackController::didPlayToEnd() { setPlaying(false); }

void PlaybackController::didStop(const QString& notice) {
    setPlaying(false);
    setNotice(notice);
}

void PlaybackController::seek(double seconds, bool play) {
    if (!player_) return;
    double target = seconds;
    // A duration of 0 means unknown and sets no upper limit. With 60, a seek to 75 goes to 60 and
    // one to -5 goes to 0; NaN passes through min and becomes 0 below.
    if (duration_ > 0) target = std::min(target, duration_);
    target = std::isnan(target) ? 0 : std::max(target, 0.0);
    setCurrentTime(target);
    player_->seek(target);
    if (play) this->play();
}

void PlaybackController::play() {
    if (!player_) return;
    // With a duration of 60, a play from 59.75 or later starts over. This seek leaves its `play`
    // argument false, so it doesn't call back into play.
    if (duration_ > 0 && currentTime_ >= duration_ - restartMargin) seek(0);
    setNotice({});
    player_->play(rate_);
    setPlaying(true);
}

void PlaybackController::pause() {
    if (player_) player_->pause();
    setPlaying(false);
}

void PlaybackController::stop() {
    // Cut first, so that pausing and destroying the player can't report into the state being
    // reset.
    disconnect(timeObserver_);
    disconnect(endObserver_);
    disconnect(stopObserver_);
    disconnect(readyObserver_);
    timeObserver_ = {};
    endObserver_ = {};
    stopObserver_ = {};
    readyObserver_ = {};
    if (player_) {
        player_->pause();
        player_.reset();
        // Sent after the player is gone, so listeners that read isReady now get false.
        emit isReadyChanged();
    }
    // The setters skip equal values, so a stop with nothing loaded emits nothing.
    setMeetingID(std::nullopt);
    setPlaying(false);
    setCurrentTime(0);
    setDuration(0);
    setNotice({});
}

void PlaybackController::setRate(float rate) {
    if (rate != rate_) {
        rate_ = rate;
        emit rateChanged();
    }
    applyRate();
}

void PlaybackController::applyRate() {
    // A paused player isn't touched; it gets the current rate with the next play.
    if (isPlaying_ && player_) player_->setRate(rate_);
}

void PlaybackController::setMeetingID(std::optional<Uuid> id) {
    if (id == meetingID_) return;
    // Stored before the signal, as in the setters below, so that a slot reading the property sees
    // the new value.
    meetingID_ = id;
    emit meetingIDChanged();
}

void PlaybackController::setPlaying(bool playing) {
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void PlaybackController::setCurrentTime(double seconds) {
    if (seconds == currentTime_) return;
    currentTime_ = seconds;
    emit currentTimeChanged();
}

void PlaybackController::setDuration(double seconds) {
    if (seconds == duration_) return;
    duration_ = seconds;
    emit durationChanged();
}

void PlaybackController::setNotice(const QString& notice) {
    if (notice == notice_) return;
    notice_ = notice;
    emit noticeChanged();
}

}  // namespace quorvel
