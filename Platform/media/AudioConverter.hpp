#pragma once

#include <filesystem>

namespace quorvel::platform {

// Re-encodes the audio of any file FFmpeg can read (audio or video) as AAC in an m4a file.
namespace AudioConverter {

// The best audio stream of `source` into `destination`: 44.1 and 48 kHz are kept, other rates
// become 48 kHz, and more than two channels are mixed down to two. Returns the seconds written.
// Throws AudioLoadError when the source cannot be decoded and MediaError when the output cannot
// be written; a failed conversion leaves nothing at `destination`.
double convertToM4a(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace AudioConverter

}  // namespace quorvel::platform
