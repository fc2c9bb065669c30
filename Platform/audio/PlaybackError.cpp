/*
 * Turns each kind of playback failure into the fixed sentence that becomes the exception's
 * `what()`, while the kind itself is kept for code that must tell them apart.
 */
#include "Platform/audio/PlaybackError.hpp"

namespace quorvel::platform {

namespace {

const char* message(PlaybackError::Kind kind) {
    switch (kind) {
        case PlaybackError::Kind::noSoundOutput:
            return "No sound output is available.";
        case PlaybackError::Kind::soundOutputLost:
            return "Playback stopped because the sound output went away.";
    }
    return "Playback stopped.";
}

}  // namespace

PlaybackError::PlaybackError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}

}  // namespace quorvel::platform
