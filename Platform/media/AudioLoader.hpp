#pragma once

#include <filesystem>
#include <vector>

namespace quorvel::platform {

// Decodes the audio of any file FFmpeg can read (audio or video) into the recognizer's input.
namespace AudioLoader {

inline constexpr int sampleRate = 16000;

// The whole of the file's best audio stream at 16 kHz, all channels summed into one (not
// averaged: a signal present on both channels of a stereo file comes out twice as loud). More than
// two channels are first mixed down to two, as they are played and stored on import.
// Throws AudioLoadError when the file cannot be read. A readable file without samples gives
// an empty list.
std::vector<float> loadMonoSamples(const std::filesystem::path& path);

}  // namespace AudioLoader

}  // namespace quorvel::platform
