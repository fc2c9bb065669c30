/*
 * Plays through QMediaPlayer, which loads its source in the background, keeping a seek made too
 * early and telling the end once. Status changes drive both, while the ticker reports the position
 * between play and pause or the end. Callers give and get seconds; the player works in
 * milliseconds.
 */
#include "Quorvel/capture/QtAudioPlayer.hpp"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>

namespace quorvel {

namespace {

constexpr int tickMilliseconds = 100;

}  // namespace

QtAudioPlayer::QtAudioPlayer(const std::filesystem::path& file, QObject* parent)
    : AudioPlayer(parent), output_(new QAudioOutput(this)), player_(new QMediaPlayer(this)) {
    // Without an output the GStreamer backend plays nothing.
    player_->setAudioOutput(output_);
    // Connected before the source is set, so no status change of the loading is missed.
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &QtAudioPlayer::mediaStatusChanged);
    ticker_.setInterval(tickMilliseconds);
    connect(&ticker_, &QTimer::timeout, this, &QtAudioPlayer::reportTime);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

// The player is a child, deleted by the QObject base after this class's members are gone, so it is
// stopped while they still exist.
QtAudioPlayer::~QtAudioPlayer() { player_->stop(); }

bool QtAudioPlayer::isLoaded() const {
    const auto status = player_->mediaStatus();
    return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia &&
           status != QMediaPlayer::InvalidMedia;
}

void QtAudioPlayer::play(float rate) {
    endReported_ = false;
    player_->setPlaybackRate(rate);
    player_->play();
    ticker_.start();
}

void QtAudioPlayer::pause() {
    player_->pause();
    ticker_.stop();
    reportTime();
}

void QtAudioPlayer::setRate(float rate) { player_->setPlaybackRate(rate); }

void QtAudioPlayer::seek(double seconds) {
    endReported_ = false;
    // Rounded, not cut: 1.2346 seconds becomes 1235 ms. Before loading, a second seek replaces the
    // first.
    const auto position = static_cast<qint64>(std::llround(seconds * 1000));
    if (isLoaded()) {
        player_->setPosition(position);
    } else {
        pendingPosition_ = position;
    }
}

double QtAudioPlayer::duration() const { return static_cast<double>(player_->duration()) / 1000.0; }

void QtAudioPlayer::mediaStatusChanged() {
    const auto status = player_->mediaStatus();
    if (pendingPosition_ && isLoaded()) {
        player_->setPosition(*pendingPosition_);
        pendingPosition_.reset();
    }
    // The flag drops a repeated end status until play or seek clears it. With the ticker stopped
    // first, no later tick replaces the end time with 0.
    if (status == QMediaPlayer::EndOfMedia && !endReported_) {
        endReported_ = true;
        ticker_.stop();
        // The player has stopped and may already say 0; the end is where it stopped.
        emit timeChanged(duration());
        emit playedToEnd();
    }
}

void QtAudioPlayer::reportTime() { emit timeChanged(static_cast<double>(player_->position()) / 1000.0); }

}  // namespace quorvel
