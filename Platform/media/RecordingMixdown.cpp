/*
 * Turns a session's capture files into one mono m4a. Files worth using are opened as readers and
 * wrapped as streams of samples at the mixdown's rate; the streams are then summed block by block
 * from time zero, clamped and handed to the AAC writer. The length query and the mix choose their
 * files the same way, so they agree on which count. A media error while a capture file is being
 * opened merely drops that file, while one during the mix leaves as a CaptureError.
 */
#include "Platform/media/RecordingMixdown.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/audio/CaptureError.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/CafReader.hpp"
#include "Platform/media/M4aWriter.hpp"
#include "Platform/media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace quorvel::platform {

namespace {

constexpr std::size_t blockFrames = 16384;

struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// One capture file as a stream of samples at the mixdown's rate.
class Source {
public:
    // A file already at 48000 Hz gets no resampler, and `refill` then copies its samples straight
    // through. Until `resampler_` takes ownership, a failed setup has to free the context by hand.
    explicit Source(CafReader reader) : reader_(std::move(reader)) {
        if (reader_.sampleRate() == RecordingMixdown::sampleRate) return;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, RecordingMixdown::sampleRate, &mono,
                                AV_SAMPLE_FMT_FLT, int(reader_.sampleRate()), 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            throw CaptureError::exportFailed("cannot resample the audio");
        }
        resampler_.reset(resampler);
    }

    // Adds up to `frames` samples onto `mix`; returns how many it had (fewer only at its end).
    std::size_t addTo(float* mix, std::size_t frames) {
        while (pending_.size() < frames && !ended_) refill();
        // What one refill yields rarely matches a block: 16384 frames at 44100 Hz become about
        // 17833 at 48000 Hz, so roughly 1449 wait in `pending_` for the next call.
        const std::size_t count = std::min(frames, pending_.size());
        for (std::size_t index = 0; index < count; ++index) mix[index] += pending_[index];
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
        return count;
    }

private:
    void refill() {
        input_.resize(blockFrames);
        const std::size_t read = reader_.read(input_.data(), blockFrames);
        if (!resampler_) {
            pending_.insert(pending_.end(), input_.begin(), input_.begin() + std::ptrdiff_t(read));
            ended_ = read == 0;
            return;
        }
        // At the end the resampler gives back what it still holds.
        const int capacity = swr_get_out_samples(resampler_.get(), int(read)) + 256;
        const std::size_t start = pending_.size();
        pending_.resize(start + std::size_t(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + start);
        const auto* in = reinterpret_cast<const std::uint8_t*>(input_.data());
        // A null input tells the resampler to flush its delayed tail. The output was sized for the
        // upper bound, so it is trimmed to what was really produced.
        const int produced = swr_convert(resampler_.get(), &out, capacity, read ? &in : nullptr, int(read));
        if (produced < 0) throw CaptureError::exportFailed("cannot resample the audio");
        pending_.resize(start + std::size_t(produced));
        // One flush need not empty the resampler, so the source ends only when a read and a
        // conversion both give nothing.
        ended_ = read == 0 && produced == 0;
    }

    CafReader reader_;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
    std::vector<float> input_;
    // Samples at the mixdown's rate that no block has taken yet.
    std::vector<float> pending_;
    bool ended_ = false;
};

// A file that is missing, unreadable or too short contributes nothing.
std::optional<CafReader> usable(const std::optional<std::filesystem::path>& path) {
    if (!path || !std::filesystem::exists(*path)) return std::nullopt;
    try {
        CafReader reader(*path);
        // The bound is strict: a file of exactly 0.05 s is left out.
        if (reader.duration() > RecordingMixdown::minimumSourceSeconds) return reader;
    } catch (const MediaError&) {
    }
    return std::nullopt;
}

std::vector<CafReader> usableReaders(const CaptureFiles& files) {
    std::vector<CafReader> readers;
    for (const auto& path : {std::optional(files.microphone), files.system})
        if (auto reader = usable(path)) readers.push_back(std::move(*reader));
    return readers;
}

double longest(const std::vector<CafReader>& readers) {
    double end = 0;
    for (const auto& reader : readers) end = std::max(end, reader.duration());
    return end;
}

}  // namespace

double RecordingMixdown::length(const CaptureFiles& files) { return longest(usableReaders(files)); }

double RecordingMixdown::mix(const CaptureFiles& files, const std::filesystem::path& destination) {
    auto readers = usableReaders(files);
    const double end = longest(readers);
    if (readers.empty() || !(end > minimumRecordingSeconds)) throw CaptureError::nothingRecorded();
    std::vector<Source> sources;
    for (auto& reader : readers) sources.emplace_back(std::move(reader));

    try {
        M4aWriter writer(destination, sampleRate, 1, bitRate);
        std::vector<float> mix(blockFrames);
        for (;;) {
            std::fill(mix.begin(), mix.end(), 0.0f);
            std::size_t longest = 0;
            // A source that runs out adds nothing more, and the zeros filled in above stand for
            // its silence while the other carries on. The block is as long as the longest
            // contribution.
            for (auto& source : sources) longest = std::max(longest, source.addTo(mix.data(), blockFrames));
            if (longest == 0) break;
            // Two loud sources can add up beyond full scale: 0.8 + 0.7 gives 1.5, which is cut to
            // 1.0.
            for (std::size_t index = 0; index < longest; ++index) mix[index] = std::clamp(mix[index], -1.0f, 1.0f);
            writer.write(mix.data(), longest);
        }
        // Only this puts the file at `destination`; an exception before it destroys the writer,
        // which removes its temporary file.
        writer.finish();
    } catch (const MediaError& error) {
        if (isDiskFull(error.cause())) throw CaptureError::noSpace();
        throw CaptureError::exportFailed(error.what());
    }
    // The length comes from the readers' durations taken before mixing, not from a count of the
    // samples written.
    return end;
}

}  // namespace quorvel::platform
