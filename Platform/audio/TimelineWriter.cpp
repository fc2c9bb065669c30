#include "Platform/audio/TimelineWriter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel::platform {

TimelineWriter::TimelineWriter(const std::filesystem::path& path, double sampleRate, int channels)
    : file_(path, sampleRate), sampleRate_(sampleRate), channels_(std::max(channels, 1)) {}

float TimelineWriter::append(const float* interleaved, std::size_t frames, double hostTime, double elapsed,
                             double pausedTotal) {
    const float* mono = interleaved;
    if (channels_ > 1) {
        mono_.resize(frames);
        const auto channels = std::size_t(channels_);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (std::size_t channel = 0; channel < channels; ++channel) sum += interleaved[frame * channels + channel];
            mono_[frame] = sum / float(channels_);
        }
        mono = mono_.data();
    }

    const double rate = sampleRate_;
    const float bufferLevel = level(mono, frames);
    const bool anchoring = std::exchange(segmentBegins_, false);
    if (anchoring) {
        // The buffer is taken to have ended at the moment of the call.
        anchorPosition_ = std::max(0.0, elapsed - double(frames) / rate);
        anchorHost_ = hostTime;
        anchorPaused_ = pausedTotal;
    }
    // Host time runs on through a pause, and the paused total grows by the same span at resume.
    const double target =
        std::trunc(rate * std::max(0.0, *anchorPosition_ + (hostTime - anchorHost_) - (pausedTotal - anchorPaused_)));
    const double gap = target - double(file_.framesWritten());
    if (anchoring && gap < 0) {
        // The segment began before the one before it ended: its first frames give way.
        const auto overlap = std::size_t(std::min(-gap, double(frames)));
        mono += overlap;
        frames -= overlap;
        // Nothing left of it: the next buffer begins the segment where it is.
        if (frames == 0) segmentBegins_ = true;
    }
    // A segment's first buffer goes where it was captured, however soon after what came before: another
    // side placed at its own time would otherwise part from this one. Later lags count once together
    // they pass the threshold. A non-finite gap fails both tests and writes nothing.
    if (gap > std::trunc(rate * gapThresholdSeconds) || (anchoring && gap > 0))
        writeSilence(std::min(gap, std::trunc(rate * maxSilencePerAppendSeconds)));

    file_.write(mono, frames);
    return bufferLevel;
}

void TimelineWriter::padTo(double elapsed) {
    const double missing = std::trunc(sampleRate_ * elapsed) - double(file_.framesWritten());
    if (missing > 0) writeSilence(std::min(missing, std::trunc(sampleRate_ * maxSilencePerAppendSeconds)));
}

void TimelineWriter::writeSilence(double frames) {
    silence_.resize(silenceChunkFrames, 0.0f);
    auto remaining = std::int64_t(frames);
    while (remaining > 0) {
        const auto chunk = std::min<std::int64_t>(remaining, std::int64_t(silenceChunkFrames));
        file_.write(silence_.data(), std::size_t(chunk));
        remaining -= chunk;
    }
}

float TimelineWriter::level(const float* samples, std::size_t frames) {
    if (frames == 0) return 0;
    float sum = 0;
    for (std::size_t index = 0; index < frames; ++index) sum += samples[index] * samples[index];
    const float rms = std::sqrt(sum / float(frames));
    const float decibels = 20 * std::log10(std::max(rms, 0.00001f));
    return std::clamp((decibels + 50) / 50, 0.0f, 1.0f);
}

}  // namespace quorvel::platform
