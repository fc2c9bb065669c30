#pragma once

#include <QTimer>

#include <filesystem>
#include <optional>

#include "Quorvel/capture/AudioPlayer.hpp"

class QAudioOutput;
class QMediaPlayer;

namespace quorvel {

// Plays a file through QtMultimedia on the default sound output.
class QtAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(const std::filesystem::path& file, QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    void play(float rate) override;
    void pause() override;
    void setRate(float rate) override;
    void seek(double seconds) override;
    double duration() const override;

private:
    bool isLoaded() const;
    void mediaStatusChanged();
    void reportTime();

    QAudioOutput* output_;
    QMediaPlayer* player_;
    QTimer ticker_;
    // A seek asked for before the file has been opened, made once it is.
    std::optional<qint64> pendingPosition_;
    bool endReported_ = false;
};

}  // namespace quorvel
