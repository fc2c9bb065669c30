/*
 * Times the splitting of an hour of synthetic audio into chunks. The samples are built once before
 * the loop, so each iteration measures only the chunking of the same input.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/media/VoiceActivityChunker.hpp"

namespace {

using quorvel::platform::VoiceActivityChunker::chunks;
using quorvel::platform::VoiceActivityChunker::sampleRate;

// One hour of 4-s tone bursts with 0.7-s pauses, like steady speech.
std::vector<float> hourOfBursts() {
    std::vector<float> samples(3600 * sampleRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / sampleRate;
        // The remainder restarts every 4.7 s: t = 4.2 gives silence, while t = 4.8 leaves 0.1 and
        // gives tone.
        samples[i] =
            std::fmod(t, 4.7) < 4.0 ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t)) : 0.0f;
    }
    return samples;
}

void chunkOneHour(benchmark::State& state) {
    const auto samples = hourOfBursts();
    for (auto _ : state) benchmark::DoNotOptimize(chunks(samples));
    state.SetLabel("1 h of 16 kHz audio");
}
BENCHMARK(chunkOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
