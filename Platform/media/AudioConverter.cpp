/*
 * Turns a media file into an m4a by chaining three stages: the decoder hands each frame to the
 * resampler, whose callback interleaves the planes and passes them to the writer. The decoder is
 * opened first because its rate and channel count decide the format that resampler and writer
 * share. Draining comes before finishing, so that whatever it yields still reaches an unfinished
 * writer.
 */
#include "Platform/media/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/media/AudioDecoder.hpp"
#include "Platform/media/FrameResampler.hpp"
#include "Platform/media/M4aWriter.hpp"

namespace quorvel::platform {

namespace {

constexpr int bitRatePerChannel = 64000;

int outputRate(int sourceRate) { return sourceRate == 44100 || sourceRate == 48000 ? sourceRate : 48000; }

}  // namespace

double AudioConverter::convertToM4a(const std::filesystem::path& source, const std::filesystem::path& destination) {
    AudioDecoder decoder(source);
    const int rate = outputRate(decoder.sampleRate());
    const int channels = std::clamp(decoder.channels(), 1, 2);
    // A six-channel source is clamped to 2 channels and so gets 64000 * 2 = 128000 bits per
    // second.
    M4aWriter writer(destination, rate, channels, bitRatePerChannel * channels);

    std::vector<float> interleaved;
    std::int64_t frames = 0;
    FrameResampler resampler(rate, channels, [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
        interleaved.resize(count * planes.size());
        // With two planes, sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
        for (std::size_t channel = 0; channel < planes.size(); ++channel) {
            for (std::size_t index = 0; index < count; ++index) {
                const float sample = planes[channel][index];
                // A damaged float file can hold NaN or infinities; the encoder would spread them.
                interleaved[index * planes.size() + channel] = std::isfinite(sample) ? sample : 0.0f;
            }
        }
        writer.write(interleaved.data(), count);
        frames += static_cast<std::int64_t>(count);
    });
    decoder.decode([&](const AVFrame& frame) { resampler.add(frame); });
    resampler.drain();
    writer.finish();
    return static_cast<double>(frames) / rate;
}

}  // namespace quorvel::platform
