#include "Quorvel/capture/PulseAudioPlayer.hpp"

namespace quorvel {

namespace {

constexpr int tickMilliseconds = 100;

}  // namespace

PulseAudioPlayer::PulseAudioPlayer(const std::filesystem::path& file, QObject* parent) : AudioPlayer(parent) {
    ticker_.setInterval(tickMilliseconds);
    connect(&ticker_, &QTimer::timeout, this, &PulseAudioPlayer::reportTime);
    // The end is told on the sound server's thread; a player gone by then drops it.
    playback_ = platform::PulsePlayback::open(
        file, [this] { QMetaObject::invokeMethod(this, &PulseAudioPlayer::reachedEnd, Qt::QueuedConnection); });
}

// The playback goes first, so no end is told to a half-destroyed player.
PulseAudioPlayer::~PulseAudioPlayer() { playback_.reset(); }

void PulseAudioPlayer::play(float rate) {
    if (!playback_) return;
    playback_->play(rate);
    ticker_.start();
}

void PulseAudioPlayer::pause() {
    if (!playback_) return;
    playback_->pause();
    ticker_.stop();
    reportTime();
}

void PulseAudioPlayer::setRate(float rate) {
    if (playback_) playback_->setRate(rate);
}

void PulseAudioPlayer::seek(double seconds) {
    if (playback_) playback_->seek(seconds);
}

double PulseAudioPlayer::duration() const { return playback_ ? playback_->duration() : 0; }

void PulseAudioPlayer::reachedEnd() {
    ticker_.stop();
    emit timeChanged(duration());
    emit playedToEnd();
}

void PulseAudioPlayer::reportTime() { emit timeChanged(playback_->position()); }

}  // namespace quorvel
