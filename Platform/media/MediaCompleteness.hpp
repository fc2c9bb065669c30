#pragma once

#include <filesystem>

namespace quorvel::platform {

// Whether a media file holds all that it says of itself. A file still being copied, or whose copy stopped
// part-way, says more than it holds.
namespace MediaCompleteness {

// Sound that ends this close to the declared length (or this share of it) counts as all there.
inline constexpr double toleranceSeconds = 1.0;
inline constexpr double toleranceShare = 0.01;

// False when a chunk of the file declares more bytes than follow it (a WAV's data, an MP4's boxes, the
// chunks of AIFF and CAF), or when its container declares a length that its sound falls short of (FLAC,
// MP3 with a length header). True for a file that declares nothing of its length, and for one that is no
// media at all: others tell that. Reads the whole sound when its length is declared only in a header.
bool isComplete(const std::filesystem::path& file);

}  // namespace MediaCompleteness

}  // namespace quorvel::platform
