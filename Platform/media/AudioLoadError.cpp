/*
 * Gives each kind of load failure a fixed English sentence, which becomes the exception's what()
 * text while the kind stays available to code.
 */
#include "Platform/media/AudioLoadError.hpp"

namespace quorvel::platform {

namespace {

const char* message(AudioLoadError::Kind kind) {
    switch (kind) {
        case AudioLoadError::Kind::cannotOpen:
            return "The audio file couldn't be opened.";
        case AudioLoadError::Kind::noAudioStream:
            return "The file contains no audio.";
        case AudioLoadError::Kind::unsupported:
            return "The file's audio format isn't supported.";
        case AudioLoadError::Kind::decodeFailed:
            return "The file's audio is damaged and couldn't be decoded.";
        case AudioLoadError::Kind::changed:
            return "The audio file changed while it was being read.";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a kind that has no text.
    return "The audio file couldn't be read.";
}

}  // namespace

AudioLoadError::AudioLoadError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}

}  // namespace quorvel::platform
