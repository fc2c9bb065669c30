#pragma once

#include <filesystem>

namespace quorvel::platform {

// What a media file holds, as far as its container says.
struct MediaInfo {
    int audioStreams = 0;
    double duration = 0;  // seconds; 0 when the container doesn't say
    // Of the audio streams, those at a rate audio is made at: the others cannot be decoded.
    int decodableAudioStreams = 0;
    bool operator==(const MediaInfo&) const = default;
};

namespace MediaProbe {

// A file that cannot be opened as media holds nothing: no audio and no duration.
MediaInfo probe(const std::filesystem::path& path);

}  // namespace MediaProbe

}  // namespace quorvel::platform
