#pragma once

#include <stdexcept>

namespace quorvel::platform {

// A media file whose audio could not be decoded. The text names no path: callers that show it
// already know which file they asked for.
class AudioLoadError : public std::runtime_error {
public:
    enum class Kind {
        cannotOpen,     // missing, unreadable or not a media container
        noAudioStream,  // a container without any audio (a silent video, an image)
        unsupported,    // no decoder for the audio, or the resampler refused its format
        decodeFailed,   // the audio is damaged throughout
        changed,        // the file was rewritten or cut short while it was read
    };

    explicit AudioLoadError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel::platform
