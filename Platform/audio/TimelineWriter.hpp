#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/media/CafWriter.hpp"

namespace quorvel::platform {

// Writes one source of a capture session into a mono 16-bit file so that a frame's position is
// the moment it was captured, counted from the session's start without its pauses. The source's
// start is silence up to its first buffer, so that every source of the session shares the timeline;
// later gaps longer than 80 ms (a stalled source) become silence, and smaller lags add up until they
// pass that threshold. Not thread-safe: the capture session calls it under its lock.
class TimelineWriter {
public:
    // `channels` interleaved float channels at `sampleRate`, downmixed to their mean. Throws
    // MediaError when the file cannot be made.
    TimelineWriter(const std::filesystem::path& path, double sampleRate, int channels);

    // Places `frames` frames whose first was captured at `hostTime` (seconds on the session's
    // clock); `elapsed` is the session's recorded time at the call and `pausedTotal` its paused
    // seconds so far. Returns the buffer's level in 0...1. Throws MediaError when the file cannot
    // grow; `framesWritten` keeps what was written before.
    float append(const float* interleaved, std::size_t frames, double hostTime, double elapsed, double pausedTotal);

    // Silence up to `elapsed` recorded seconds, when the file holds less: a source whose last
    // frames the server had not yet delivered still ends where the recording ended.
    void padTo(double elapsed);

    // Closes the file; throws MediaError when what was written did not all reach the disk.
    void close() { file_.close(); }

    // 0 at −50 dBFS and below, 1 at full scale, linear in decibels between.
    static float level(const float* samples, std::size_t frames);

    static constexpr double gapThresholdSeconds = 0.08;
    static constexpr double maxSilencePerAppendSeconds = 600;
    static constexpr std::size_t silenceChunkFrames = 48000;

    const std::filesystem::path& path() const { return file_.path(); }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::int64_t framesWritten() const { return file_.framesWritten(); }

private:
    void writeSilence(double frames);

    CafWriter file_;
    double sampleRate_;
    int channels_;
    std::optional<double> anchorPosition_;
    double anchorHost_ = 0;
    double anchorPaused_ = 0;
    std::vector<float> mono_;
    std::vector<float> silence_;
};

}  // namespace quorvel::platform
