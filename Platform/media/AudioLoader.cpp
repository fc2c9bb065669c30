#include "Platform/media/AudioLoader.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/media/AudioDecoder.hpp"
#include "Platform/media/FrameResampler.hpp"

namespace quorvel::platform {

namespace {

// A header may claim any duration; beyond this the vector grows as it needs.
constexpr double maxReservedSeconds = 8 * 3600;
constexpr int mostChannels = 2;

}  // namespace

std::vector<float> AudioLoader::loadMonoSamples(const std::filesystem::path& path) {
    AudioDecoder decoder(path);

    std::vector<float> samples;
    // Growing a long recording's samples by doubling would briefly hold them twice; the
    // container's duration is a good guess (only address space: pages are touched as written).
    if (const double seconds = decoder.declaredDuration(); seconds > 0) {
        samples.reserve(
            static_cast<std::size_t>((std::min(seconds, maxReservedSeconds) + 1) * AudioLoader::sampleRate));
    }

    // Each channel is resampled on its own, then the channels are summed; resampling is linear,
    // so this equals summing first. Mixed down to two, a file of many channels is as loud as its
    // conversion, and one of more channels than the resampler mixes is folded as a player folds it.
    FrameResampler resampler(
        AudioLoader::sampleRate, mostChannels,
        [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
            const std::size_t start = samples.size();
            samples.resize(start + count, 0.0f);
            for (const auto& plane : planes) {
                for (std::size_t index = 0; index < count; ++index) samples[start + index] += plane[index];
            }
            // A damaged float file can hold NaN or infinities; they would poison every later
            // computation over the audio, so they become silence.
            for (std::size_t index = start; index < samples.size(); ++index) {
                if (!std::isfinite(samples[index])) samples[index] = 0.0f;
            }
        },
        FrameResampler::Channels::atMost);
    decoder.decode([&](const AVFrame& frame) { resampler.add(frame); });
    resampler.drain();
    return samples;
}

}  // namespace quorvel::platform
