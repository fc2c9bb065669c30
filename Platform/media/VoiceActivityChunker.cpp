#include "Platform/media/VoiceActivityChunker.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::platform {

namespace {

// A frame is silent when its energy is far below the window's loud frames (so steady room noise
// between words counts as silence), or below an absolute floor for near-digital silence.
constexpr double relativeSilence = 0.03;  // about -15 dB below the loud frames
constexpr double absoluteSilence = 1e-6;  // -60 dBFS
constexpr double loudFrameQuantile = 0.9;

double meanSquare(std::span<const float> frame) {
    double sum = 0;
    for (const float sample : frame) {
        if (std::isfinite(sample)) sum += static_cast<double>(sample) * sample;
    }
    return frame.empty() ? 0 : sum / static_cast<double>(frame.size());
}

// Where to end the window that starts at `window.front()`: the sample count of the chunk.
std::size_t cutWithin(std::span<const float> window) {
    using VoiceActivityChunker::frameSamples;
    const std::size_t frameCount = window.size() / frameSamples;
    std::vector<double> energies(frameCount);
    for (std::size_t frame = 0; frame < frameCount; ++frame)
        energies[frame] = meanSquare(window.subspan(frame * frameSamples, frameSamples));

    std::vector<double> sorted = energies;
    const auto loudIndex = static_cast<std::ptrdiff_t>(loudFrameQuantile * static_cast<double>(frameCount - 1));
    std::nth_element(sorted.begin(), sorted.begin() + loudIndex, sorted.end());
    const double threshold = std::max(absoluteSilence, relativeSilence * sorted[static_cast<std::size_t>(loudIndex)]);

    // The longest run of silent frames inside the second half; of equally long runs the later
    // one, which makes fewer chunks.
    std::size_t bestStart = 0, bestLength = 0, runLength = 0;
    for (std::size_t frame = frameCount / 2; frame < frameCount; ++frame) {
        runLength = energies[frame] < threshold ? runLength + 1 : 0;
        if (runLength > 0 && runLength >= bestLength) {
            bestLength = runLength;
            bestStart = frame + 1 - runLength;
        }
    }
    if (bestLength == 0) return window.size();
    return bestStart * frameSamples + bestLength * frameSamples / 2;
}

}  // namespace

double AudioChunk::startTime() const {
    return static_cast<double>(startSample) / static_cast<double>(VoiceActivityChunker::sampleRate);
}

std::vector<AudioChunk> VoiceActivityChunker::chunks(std::span<const float> samples) {
    std::vector<AudioChunk> result;
    std::size_t start = 0;
    while (samples.size() - start > windowSamples) {
        const std::size_t length = cutWithin(samples.subspan(start, windowSamples));
        result.push_back({start, length});
        start += length;
    }
    if (start < samples.size()) result.push_back({start, samples.size() - start});
    return result;
}

}  // namespace quorvel::platform
