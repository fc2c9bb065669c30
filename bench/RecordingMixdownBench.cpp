/*
 * Times the mixing of two hour-long capture files, microphone and system, into one m4a. The inputs
 * are synthesized before the timed loop and reused by later runs, so the loop holds the mixdown
 * call alone.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/media/CafWriter.hpp"

namespace {

using quorvel::platform::AudioCaptureSession;
using quorvel::platform::CafWriter;

const std::filesystem::path folder = std::filesystem::path(QUORVEL_BINARY_DIR) / "benchdata" / "mixdown-hour";

// An hour at 48 kHz of voiced bursts with pauses over a little noise, written once per build
// folder: AAC spends its time on content, so silence would flatter the encoder.
void writeHour(const std::filesystem::path& path, double pitch, unsigned seed) {
    // Existence is the one test, so delete the folder after changing the signal or the rate.
    if (std::filesystem::exists(path)) return;
    constexpr int rate = 48000;
    CafWriter writer(path, rate);
    std::minstd_rand random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    // Reused for each second, so the generator holds 48,000 samples rather than the hour's 172.8
    // million.
    std::vector<float> second(rate);
    for (int s = 0; s < 3600; ++s) {
        for (int i = 0; i < rate; ++i) {
            const double t = s + double(i) / rate;
            // At t = 4.5 the remainder is 4.5, a pause; at t = 4.7 it wraps to 0 and voice
            // resumes.
            const bool voiced = std::fmod(t, 4.7) < 4.0;
            const double vowel =
                std::sin(2 * std::numbers::pi * pitch * t) + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * pitch * t);
            // The voiced part stays within 0.2 * 1.5 * 1.0 = 0.3, leaving headroom for the noise.
            second[std::size_t(i)] =
                float(voiced ? 0.2 * vowel * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) : 0.0) +
                noise(random);
        }
        writer.write(second.data(), second.size());
    }
}

void mixdownOneHourSession(benchmark::State& state) {
    std::filesystem::create_directories(folder);
    const AudioCaptureSession::Files files{folder, folder / "microphone.caf", folder / "system.caf"};
    writeHour(files.microphone, 180, 1);
    // Another pitch and seed keep the two tracks from being identical.
    writeHour(*files.system, 230, 2);
    double duration = 0;
    for (auto _ : state) duration = AudioCaptureSession::mixdown(files, folder / "mixed.m4a");
    state.counters["audio_seconds"] = duration;
    state.SetLabel("two 1-h 48 kHz capture files to one m4a");
}
BENCHMARK(mixdownOneHourSession)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace
