/*
 * Turns news from a playback on another thread into signals on this object's own thread, and opens
 * the file again when play is called after a failure. Each attempt to open takes a number that its
 * callbacks carry, and the queued handlers compare it with the latest before they act. An open
 * playback holds the position; without one position_ does, and the next open seeks there. The
 * ticker reports the time from play until pause, the end or a failure.
 */
#include "Quorvel/capture/PulseAudioPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/audio/PlaybackError.hpp"
#include "Platform/media/AudioLoadError.hpp"

namespace quorvel {

namespace {

constexpr int tickMilliseconds = 100;

// Rethrows the error to sort it by type: a PlaybackError brings its own text, while a load error
// reads differently at opening than during playback. The pointer must not be null, since
// rethrowing a null one is undefined.
QString noticeFor(const std::exception_ptr& error, bool opening) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlaybackError& playbackError) {
        return QString::fromUtf8(playbackError.what());
    } catch (const platform::AudioLoadError&) {
        return opening ? PulseAudioPlayer::unplayableNotice : PulseAudioPlayer::changedNotice;
    } catch (...) {
        return PulseAudioPlayer::failedNotice;
    }
}

}  // namespace

PulseAudioPlayer::PulseAudioPlayer(const std::filesystem::path& file, const std::string& server, QObject* parent)
    : AudioPlayer(parent), file_(file), server_(server) {
    ticker_.setInterval(tickMilliseconds);
    connect(&ticker_, &QTimer::timeout, this, &PulseAudioPlayer::reportTime);
    openPlayback();
}

// The playback goes first, so no news is told to a half-destroyed player.
PulseAudioPlayer::~PulseAudioPlayer() { playback_.reset(); }

bool PulseAudioPlayer::openPlayback() {
    if (playback_) return true;
    // Taken before the open, so callbacks carry it from the start; a failed attempt uses up a
    // number too. If opening 1 fails and play makes opening 2, late news marked 1 is dropped.
    const std::uint64_t opening = ++openings_;
    // News comes on the sound server's thread; a player gone by then drops it.
    platform::PulsePlayback::Events events{
        .ready =
            [this, opening] {
                QMetaObject::invokeMethod(
                    this, [this, opening] { becameReady(opening); }, Qt::QueuedConnection);
            },
        .playedToEnd =
            [this, opening] {
                QMetaObject::invokeMethod(
                    this, [this, opening] { reachedEnd(opening); }, Qt::QueuedConnection);
            },
        .failed =
            [this, opening](std::exception_ptr error) {
                QMetaObject::invokeMethod(
                    this, [this, opening, error] { failed(opening, error); }, Qt::QueuedConnection);
            }};
    try {
        auto playback = platform::PulsePlayback::open(file_, server_, std::move(events));
        // After a failure at 12.5 seconds position_ is 12.5, and the new playback goes on from
        // there.
        if (position_ > 0) playback->seek(position_);
        duration_ = playback->duration();
        // Stored last: if the seek or the duration throws, playback_ stays null and the next play
        // tries again.
        playback_ = std::move(playback);
        return true;
    } catch (...) {
        tellLater(noticeFor(std::current_exception(), true));
        return false;
    }
}

void PulseAudioPlayer::play(float rate) {
    if (!openPlayback()) return;
    playback_->play(rate);
    ticker_.start();
}

void PulseAudioPlayer::pause() {
    if (playback_) playback_->pause();
    ticker_.stop();
    // One last report, since the latest tick may be up to an interval old.
    reportTime();
}

void PulseAudioPlayer::setRate(float rate) {
    if (playback_) playback_->setRate(rate);
}

// With nothing open the target is kept for the next open: 42.5 stays 42.5, while -3, NaN and
// infinity become 0.
void PulseAudioPlayer::seek(double seconds) {
    if (playback_)
        playback_->seek(seconds);
    else
        position_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
}

double PulseAudioPlayer::duration() const { return duration_; }

void PulseAudioPlayer::becameReady(std::uint64_t opening) {
    if (opening == openings_ && playback_) setReady(true);
}

void PulseAudioPlayer::setReady(bool ready) {
    if (ready == ready_) return;
    ready_ = ready;
    emit readyChanged();
}

void PulseAudioPlayer::failed(std::uint64_t opening, const std::exception_ptr& error) {
    // The number alone isn't enough: it stays current after a failure until the next open, so the
    // null check drops a second report.
    if (opening != openings_ || !playback_) return;
    // Read before the reset, which takes the position with it. The signals follow once the state
    // is settled, so a slot may call play.
    position_ = playback_->position();
    playback_.reset();
    setReady(false);
    ticker_.stop();
    emit timeChanged(position_);
    emit stopped(noticeFor(error, false));
}

void PulseAudioPlayer::reachedEnd(std::uint64_t opening) {
    if (opening != openings_ || !playback_) return;
    ticker_.stop();
    // A file that doesn't say its length ends where its audio did.
    emit timeChanged(duration_ > 0 ? duration_ : playback_->position());
    emit playedToEnd();
}

void PulseAudioPlayer::reportTime() { emit timeChanged(playback_ ? playback_->position() : position_); }

void PulseAudioPlayer::tellLater(const QString& notice) {
    QMetaObject::invokeMethod(
        this, [this, notice] { emit stopped(notice); }, Qt::QueuedConnection);
}

}  // namespace quorvel
