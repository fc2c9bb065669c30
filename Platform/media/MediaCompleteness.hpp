#pragma once

#include <filesystem>

namespace quorvel::platform {

// Whether a media file holds all that it says of itself. A file still being copied, or whose copy stopped
// part-way, says more than it holds.
namespace MediaCompleteness {

// Sound that ends this close to the declared length (or this share of it) counts as all there.
inline constexpr double toleranceSeconds = 1.0;
inline constexpr double toleranceShare = 0.01;

enum class Verdict {
    whole,       // holds all that it declares, or is no media at all: others tell that
    cut,         // declares more than it holds: a chunk of it (a WAV's data, an MP4's boxes, the chunks of AIFF
                 // and CAF) is longer than what follows, the chunk of its sound or its index is missing, or
                 // its sound falls short of the length that its stream or container declares (FLAC, MP3 with
                 // a length header, Matroska)
    undeclared,  // says nothing of where it ends (Ogg, MP3 without a length header, a WAV written to a pipe):
                 // only its writer knows whether more is to come
    cutShort,    // says nothing of where it ends, and stops part-way through its last page or frame
    overstated,  // every chunk it declares is there, but its sound ends far short of the length it declares
};

struct Assessment {
    Verdict verdict = Verdict::whole;
    // How long its sound is where it says more (overstated) or nothing, as its packets tell; 0 where they
    // weren't read (Ogg, which others convert) or hold nothing.
    double soundSeconds = 0;
    bool operator==(const Assessment&) const = default;
};

// Reads all of the sound's packets, but Ogg's.
Assessment assess(const std::filesystem::path& file);

}  // namespace MediaCompleteness

}  // namespace quorvel::platform
