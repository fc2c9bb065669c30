#pragma once

#include <filesystem>

#include "Platform/audio/CaptureFiles.hpp"

namespace quorvel::platform::RecordingMixdown {

inline constexpr int sampleRate = 48000;
inline constexpr int bitRate = 96000;
// A file of this length or less is left out; the longest source must be longer than the second.
inline constexpr double minimumSourceSeconds = 0.05;
inline constexpr double minimumRecordingSeconds = 0.2;

// Mixes the session's files (both starting at time zero) into one mono AAC m4a at `destination`,
// replacing a file there, and returns the longer usable source's length in seconds. Missing or
// unreadable files are skipped; a file cut short by a crash is read to its end. Throws
// CaptureError: nothingRecorded without usable audio, noSpace when the disk is full, exportFailed
// when the m4a cannot be written otherwise. Never touches the session's folder; the destination
// appears only complete, and a failed export leaves nothing.
double mix(const CaptureFiles& files, const std::filesystem::path& destination);

// The length in seconds that `mix` gives the session's files; 0 without usable audio.
double length(const CaptureFiles& files);

}  // namespace quorvel::platform::RecordingMixdown
