#pragma once

#include <QString>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/audio/PulsePlayback.hpp"
#include "Quorvel/capture/AudioPlayer.hpp"

namespace quorvel {

// Plays a file on the sound server's default output. The server is connected to in the background,
// so nothing here waits for it: the player is not ready until it answers. A file that can't be
// played, or a missing sound server, gives a player that never moves and says why; so does playback
// that can't go on, and every later play opens the file and the server afresh from where playback
// stopped.
class PulseAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    static inline const QString unplayableNotice = QStringLiteral("This meeting's audio can't be played.");
    static inline const QString changedNotice =
        QStringLiteral("Playback stopped because the audio file changed or can't be read.");
    static inline const QString failedNotice = QStringLiteral("Playback stopped because of an error.");

    // On `server`; empty: the one the environment names.
    explicit PulseAudioPlayer(const std::filesystem::path& file, const std::string& server = {},
                              QObject* parent = nullptr);
    ~PulseAudioPlayer() override;

    void play(float rate) override;
    void pause() override;
    void setRate(float rate) override;
    void seek(double seconds) override;
    double duration() const override;
    bool isReady() const override { return ready_; }

private:
    // True when a playback is open afterwards; otherwise the reason is told.
    bool openPlayback();
    void becameReady(std::uint64_t opening);
    void setReady(bool ready);
    void failed(std::uint64_t opening, const std::exception_ptr& error);
    void reachedEnd(std::uint64_t opening);
    void reportTime();
    // Told once the call that failed has returned, also to whoever connects after the constructor.
    void tellLater(const QString& notice);

    std::filesystem::path file_;
    std::string server_;
    std::unique_ptr<platform::PulsePlayback> playback_;
    // Counts the playbacks opened, so that news from one that is gone is dropped.
    std::uint64_t openings_ = 0;
    // The position while no playback is open, where the next one starts.
    double position_ = 0;
    double duration_ = 0;
    bool ready_ = false;
    QTimer ticker_;
};

}  // namespace quorvel
