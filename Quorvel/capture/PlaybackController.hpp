#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Quorvel/capture/AudioPlayer.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// Plays the audio of the open meeting, one meeting at a time, and publishes position, length,
// speed and whether it plays. Lives on the GUI thread.
class PlaybackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString meetingID READ meetingIDText NOTIFY meetingIDChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>(const std::filesystem::path& file)>;

    // Plays on the sound server.
    explicit PlaybackController(QObject* parent = nullptr);
    PlaybackController(PlayerFactory makePlayer, QObject* parent = nullptr);
    ~PlaybackController() override;

    // Makes the file the loaded audio, paused at 0, unless that meeting is loaded already. The
    // duration is the stored one until the player knows its own.
    void load(const Uuid& meetingID, const std::filesystem::path& file, double duration);
    // To `seconds`, kept within the audio; plays afterwards when `play` is set, else stays playing
    // or paused as before. Nothing happens while nothing is loaded.
    Q_INVOKABLE void seek(double seconds, bool play = false);
    // From the start again when the position is at the end.
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Unloads everything; the rate stays.
    Q_INVOKABLE void stop();

    const std::optional<Uuid>& meetingID() const { return meetingID_; }
    bool isPlaying() const { return isPlaying_; }
    double currentTime() const { return currentTime_; }
    double duration() const { return duration_; }
    float rate() const { return rate_; }
    // Why playback stopped or can't start, in the user's words; empty while nothing is wrong. A play
    // clears it.
    const QString& notice() const { return notice_; }
    // False while the loaded audio's player waits for its sound output (and while nothing is
    // loaded); a play or seek asked for meanwhile takes effect once it is ready.
    bool isReady() const { return player_ && player_->isReady(); }
    // Also when unchanged: the speed is applied again.
    void setRate(float rate);
    const AudioPlayer* player() const { return player_.get(); }

    QString meetingIDText() const;

signals:
    void meetingIDChanged();
    void isPlayingChanged();
    void currentTimeChanged();
    void durationChanged();
    void rateChanged();
    void noticeChanged();
    void isReadyChanged();

private:
    void timeObserverTick(double seconds);
    void didPlayToEnd();
    void didStop(const QString& notice);
    void applyRate();
    void setMeetingID(std::optional<Uuid> id);
    void setPlaying(bool playing);
    void setCurrentTime(double seconds);
    void setDuration(double seconds);
    void setNotice(const QString& notice);

    PlayerFactory makePlayer_;
    std::optional<Uuid> meetingID_;
    bool isPlaying_ = false;
    double currentTime_ = 0;
    double duration_ = 0;
    float rate_ = 1.0f;
    QString notice_;
    std::unique_ptr<AudioPlayer> player_;
    QMetaObject::Connection timeObserver_;
    QMetaObject::Connection endObserver_;
    QMetaObject::Connection stopObserver_;
    QMetaObject::Connection readyObserver_;
};

}  // namespace quorvel
