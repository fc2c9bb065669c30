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

// Mean squares of the whole 0.1-s frames of `audio`.
std::vector<double> frameEnergies(std::span<const float> audio) {
    using VoiceActivityChunker::frameSamples;
    std::vector<double> energies(audio.size() / frameSamples);
    for (std::size_t frame = 0; frame < energies.size(); ++frame)
        energies[frame] = meanSquare(audio.subspan(frame * frameSamples, frameSamples));
    return energies;
}

// Where to end a full window with these frame energies: the sample count of the chunk.
std::size_t cutWithin(const std::vector<double>& energies) {
    using VoiceActivityChunker::frameSamples;
    const std::size_t frameCount = energies.size();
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
    if (bestLength == 0) return frameCount * frameSamples;
    return bestStart * frameSamples + bestLength * frameSamples / 2;
}

// Whether a frame of the chunk that starts the window rises above near-digital silence; the
// window's frame energies cover the chunk's whole frames, a shorter last frame is measured here.
bool hasSound(std::span<const float> window, const std::vector<double>& energies, std::size_t length) {
    using VoiceActivityChunker::frameSamples;
    const std::size_t whole = length / frameSamples;
    const auto loud = [](double energy) { return energy >= absoluteSilence; };
    return std::any_of(energies.begin(), energies.begin() + static_cast<std::ptrdiff_t>(whole), loud) ||
           (length % frameSamples > 0 && loud(meanSquare(window.subspan(whole * frameSamples, length % frameSamples))));
}

}  // namespace

double AudioChunk::startTime() const {
    return static_cast<double>(startSample) / static_cast<double>(VoiceActivityChunker::sampleRate);
}

std::vector<AudioChunk> VoiceActivityChunker::chunks(std::span<const float> samples) {
    std::vector<AudioChunk> result;
    std::size_t start = 0;
    while (start < samples.size()) {
        const auto window = samples.subspan(start, std::min(windowSamples, samples.size() - start));
        const auto energies = frameEnergies(window);
        const std::size_t length = samples.size() - start > windowSamples ? cutWithin(energies) : window.size();
        result.push_back({start, length, hasSound(window, energies, length)});
        start += length;
    }
    return result;
}

}  // namespace quorvel::platform
