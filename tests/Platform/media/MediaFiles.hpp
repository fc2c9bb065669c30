#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// Media files made at test time, so no audio is committed.
namespace MediaFiles {

// Runs sox with `arguments` (paths already quoted); fails the test when sox fails.
void sox(const std::string& arguments);

// Interleaved 32-bit float PCM in a WAV file, written byte by byte so the values are exact.
void writeFloatWav(const std::filesystem::path& path, int sampleRate, int channels,
                   const std::vector<float>& interleaved);

// Mono samples as AAC in an m4a container, through FFmpeg's own encoder.
void writeM4a(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples);

// A Matroska file whose first track is a small raw video and whose second is 16-bit PCM of
// `samples` (mono), standing in for a recorded video.
void writeVideo(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples);

std::vector<float> sine(double frequency, double amplitude, double seconds, int sampleRate);

// The two crafted WAV files kept under tests/data/media: 4 KB of 16-bit samples declared at 1 Hz,
// and 601 bytes declared at 2,046,836,352 Hz.
std::vector<std::filesystem::path> oddRateWavs();

}  // namespace MediaFiles

}  // namespace quorvel::testing
