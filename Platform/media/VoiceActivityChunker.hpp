#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvel::platform {

// A stretch of 16 kHz samples: the chunk is samples[startSample, startSample + sampleCount).
struct AudioChunk {
    std::size_t startSample = 0;
    std::size_t sampleCount = 0;
    bool voiced = true;  // false when every 0.1-s frame is below the floor of near-digital silence

    double startTime() const;  // seconds from the start of the audio

    bool operator==(const AudioChunk&) const = default;
};

// Splits long audio into pieces the recognizer can take one window at a time, cutting where
// nobody speaks: each 30-s window ends at the middle of the longest silence in its second half
// (silence judged by the energy of 0.1-s frames), or at its full length when that half has no
// silence. The chunks cover the audio without gaps or overlaps.
namespace VoiceActivityChunker {

inline constexpr std::size_t sampleRate = 16000;
inline constexpr std::size_t windowSamples = 30 * sampleRate;
inline constexpr std::size_t frameSamples = sampleRate / 10;

// Empty audio gives no chunks; non-finite samples count as silence.
std::vector<AudioChunk> chunks(std::span<const float> samples);

}  // namespace VoiceActivityChunker

}  // namespace quorvel::platform
