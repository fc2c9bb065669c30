// Resident memory of the recognizer with whisper-base's and large-v3-turbo's shapes (random weights,
// written once into the build folder by the test helper) over speech-like audio, by worker count: a
// minute (two windows) and minutes (enough windows for every worker). Random weights babble, so
// decoding is capped short; the time is not a real-time factor (WhisperBench projects that per
// window). Whole files, timed, with whisper.cpp's work or with the default options. Run one benchmark
// per process: a model once loaded stays. Whole files also beside busy programs, as a transcription
// runs beside a call or a browser: busy loops, each held to one of the processors the benchmark runs on.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BusyLoops.hpp"
#include "CancelWaits.hpp"
#include "Platform/media/VoiceActivityChunker.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/whisper/WhisperRecognizer.hpp"

namespace {

using namespace quorvel::platform;

constexpr int computeThreads = 8;
constexpr int longAudioSeconds = 450;  // enough chunks for 16 workers at once

// Bounded: the recognizer's own memory budget; otherwise as many windows in flight as workers.
WhisperRecognizer& recognizer(bool turbo, bool bounded, int threads = computeThreads) {
    static std::map<std::tuple<bool, bool, int>, std::unique_ptr<WhisperRecognizer>> loaded;
    auto& slot = loaded[{turbo, bounded, threads}];
    if (!slot) {
        const auto folder =
            std::filesystem::path(QUORVEL_BINARY_DIR) / "bench-models" / (turbo ? "whisper-turbo" : "whisper-base");
        if (!std::filesystem::exists(folder / "model.safetensors")) {
            const std::string command =
                std::string("/usr/bin/python3 " QUORVEL_SOURCE_DIR "/tests/support/make_whisper_fixtures.py ") +
                (turbo ? "--bench " : "--bench-compact ") + folder.string() +
                " " QUORVEL_SOURCE_DIR "/tests/data/whisper";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        slot = WhisperRecognizer::load(
            folder, threads, bounded ? WhisperRecognizer::automaticMemory : std::numeric_limits<std::size_t>::max());
    }
    return *slot;
}

// Speech-like noise bursts, about 3 s on and 3 s off, so the chunker finds pauses to cut at.
std::vector<float> audio(int audioSeconds) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(static_cast<std::size_t>(audioSeconds) * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const bool speaking = std::sin(t) > 0;
        samples[i] = speaking ? static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t)) + noise(random) : 0.0f;
    }
    return samples;
}

double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Arguments: turbo (0 or 1), seconds of audio, workers, bounded (0 or 1).
void RecognizerMemory(benchmark::State& state) {
    auto& whisper = recognizer(state.range(0) != 0, state.range(3) != 0);
    const auto samples = audio(static_cast<int>(state.range(1)));
    DecodingOptions options;
    options.concurrentWorkers = static_cast<int>(state.range(2));
    options.sampleLength = 32;
    options.temperatureFallbacks = 0;
    // tcmalloc keeps freed pages (the checkpoint's file buffers, say) and would hand them to the
    // workers without the resident size growing; give them back first.
    TensorRuntime::releaseFreeMemory();
    const double model = statusMegabytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    for (auto _ : state) {
        benchmark::DoNotOptimize(whisper.transcribe(samples, options, {}, {}));
    }
    const double peak = statusMegabytes("VmHWM");
    state.counters["model_MB"] = model;
    state.counters["peak_MB"] = peak;
    const auto windows = VoiceActivityChunker::chunks(samples).size();
    // Workers as the pool would start them without a memory budget; with one, fewer may run.
    const auto workers = std::min<std::size_t>({windows, std::size_t(options.concurrentWorkers), computeThreads});
    state.counters["per_worker_MB"] = (peak - model) / static_cast<double>(workers);
}

// 0: the application's default; -1: every processor this process may run on.
int threadsOf(int64_t argument) {
    if (argument == 0) return TensorRuntime::defaultThreadCount();
    if (argument > 0) return static_cast<int>(argument);
    cpu_set_t usable;
    return sched_getaffinity(0, sizeof(usable), &usable) == 0 ? CPU_COUNT(&usable) : 1;
}

// A whole file with the default memory budget. Whisper.cpp's work (`whisper-cli -bs 1 -nf -mc 0`):
// greedy without temperature fallbacks, without word timings and without the previous text, which
// this recognizer never feeds; otherwise the default options. Arguments: turbo (0 or 1), seconds of
// audio, threads (see threadsOf), default options (0 or 1), busy loops beside.
void WholeFile(benchmark::State& state) {
    auto& whisper = recognizer(state.range(0) != 0, true, threadsOf(state.range(2)));
    const auto samples = audio(static_cast<int>(state.range(1)));
    DecodingOptions options;
    if (state.range(3) == 0) {
        options.temperatureFallbacks = 0;
        options.wordTimestamps = false;
    }
    TensorRuntime::releaseFreeMemory();
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto busy = quorvel::bench::busyLoops(static_cast<int>(state.range(4)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(whisper.transcribe(samples, options, {}, {}));
    }
    state.counters["peak_MB"] = statusMegabytes("VmHWM");
    state.counters["threads"] = threadsOf(state.range(2));
}

// How long a stop takes to end a transcription of ten minutes, asked at moments spread over its first
// seconds (encoding, decoding steps, alignment passes), with the default options. Arguments: turbo
// (0 or 1), busy loops beside. The counters give the longest and the mean wait, in milliseconds.
void CancelTranscription(benchmark::State& state) {
    auto& whisper = recognizer(state.range(0) != 0, true);
    const auto samples = audio(600);
    const auto busy = quorvel::bench::busyLoops(static_cast<int>(state.range(1)));
    std::vector<double> waits;
    for (auto _ : state) {
        waits = quorvel::bench::cancelWaits(12, std::chrono::milliseconds(370), [&](std::stop_token stop) {
            try {
                whisper.transcribe(samples, {}, {}, stop);
            } catch (const RecognitionCancelled&) {
            }
        });
    }
    state.counters["cancel_longest_ms"] = quorvel::bench::longest(waits);
    state.counters["cancel_mean_ms"] = quorvel::bench::mean(waits);
}

}  // namespace

BENCHMARK(WholeFile)
    ->ArgNames({"turbo", "seconds", "threads", "defaults", "busy"})
    ->ArgsProduct({{0}, {60, 600}, {8, 0, -1}, {0, 1}, {0}})
    ->ArgsProduct({{1}, {60}, {8, 0, -1}, {0, 1}, {0}})
    ->ArgsProduct({{0}, {60}, {8}, {0, 1}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(CancelTranscription)
    ->ArgNames({"turbo", "busy"})
    ->ArgsProduct({{0, 1}, {0, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(RecognizerMemory)
    ->ArgNames({"turbo", "seconds", "workers", "bounded"})
    ->ArgsProduct({{0, 1}, {60, longAudioSeconds}, {1, 4, 16}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
