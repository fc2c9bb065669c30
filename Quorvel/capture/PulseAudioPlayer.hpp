#pragma once

#include <QTimer>

#include <filesystem>
#include <memory>

#include "Platform/audio/PulsePlayback.hpp"
#include "Quorvel/capture/AudioPlayer.hpp"

namespace quorvel {

// Plays a file on the sound server's default output. A file that can't be played, or a missing
// sound server, gives a player that never moves.
class PulseAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    explicit PulseAudioPlayer(const std::filesystem::path& file, QObject* parent = nullptr);
    ~PulseAudioPlayer() override;

    void play(float rate) override;
    void pause() override;
    void setRate(float rate) override;
    void seek(double seconds) override;
    double duration() const override;

private:
    void reachedEnd();
    void reportTime();

    std::unique_ptr<platform::PulsePlayback> playback_;
    QTimer ticker_;
};

}  // namespace quorvel
