#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// What the capture tests read back from the files a recording wrote.
namespace RecordedAudio {

std::string quoted(const std::filesystem::path& path);

double secondsIn(const std::filesystem::path& path);

// RMS of 5-ms frames of 16 kHz audio.
std::vector<double> envelope(const std::vector<float>& samples);

// Where `signal` lies in `recording` (seconds), by cross-correlating their envelopes, the signal's made
// mean-free (so its quiet parts must be quiet in the recording too).
double findIn(const std::filesystem::path& recording, const std::filesystem::path& signal);

// Seconds from the start of a capture file to its first sample above half scale at or after `from`
// seconds; -1 without one.
double onsetIn(const std::filesystem::path& file, double from = 0);

// How many separate sounds a meeting holds: stretches of its 5-ms envelope above half its peak, apart by
// more than 10 ms.
int soundsIn(const std::filesystem::path& meeting);

// RMS of a recording between two times (seconds).
double rmsIn(const std::filesystem::path& recording, double from, double to);

// The longest stretch (seconds) between two times of a capture file whose 10-ms frames are all quieter
// than `rms`.
double longestQuietIn(const std::filesystem::path& file, double from, double to, double rms = 0.02);

}  // namespace RecordedAudio

// Waits until `done` holds or `timeout` passes; whether it held.
template <typename Condition>
bool waitFor(Condition done, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvel::testing
