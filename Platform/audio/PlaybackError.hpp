#pragma once

#include <stdexcept>

namespace quorvel::platform {

// Playback that can't go on for want of the sound server, with the text the user sees as `what()`.
class PlaybackError : public std::runtime_error {
public:
    enum class Kind {
        noSoundOutput,    // no sound server answers
        soundOutputLost,  // the server went away during playback
    };

    explicit PlaybackError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel::platform
