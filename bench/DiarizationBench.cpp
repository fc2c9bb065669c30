// Speed of the speaker diarizer and the sentence embedding with random weights of the published
// models' shapes (written once by the test helper into the build folder).
#include "BusyLoops.hpp"
#include "CancelWaits.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/diarization/DiarizationCancelled.hpp"
#include "Platform/speech/diarization/SpeakerDiarizer.hpp"
#include "Platform/speech/embedding/MiniLMSentenceEmbedding.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stop_token>
#include <vector>

namespace {

using namespace quorvel::platform;

const std::filesystem::path& models() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path = std::filesystem::path(QUORVEL_BINARY_DIR) / "bench-models" / "diarization";
        if (!std::filesystem::exists(path / "manifest.json")) {
            const std::string command = "/usr/bin/python3 " QUORVEL_SOURCE_DIR
                                        "/tests/support/make_diarization_fixtures.py --bench " +
                                        path.string();
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return path;
    }();
    return folder;
}

void useThreads(const benchmark::State& state) { TensorRuntime::setThreadCount(static_cast<int>(state.range(0))); }

// Four voices taking turns of 2 to 12 s with pauses between, now and then two at once: each voice a
// pitch of its own with harmonics shaped its own way, in syllables, over a little noise. Random
// weights still tell such voices apart, so the turns depend on clustering and on their boundaries.
std::vector<float> meeting(double seconds) {
    constexpr double rate = 16000;
    const double pitches[] = {110, 165, 230, 310};
    const double shapes[][4] = {{1.0, 0.6, 0.3, 0.1}, {0.4, 1.0, 0.2, 0.5}, {1.0, 0.1, 0.7, 0.2}, {0.3, 0.3, 1.0, 0.8}};
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> turn(2.0, 12.0), pause(0.2, 1.2), chance(0.0, 1.0);
    std::uniform_int_distribution<int> other(1, 3);
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (float& sample : samples) sample = noise(random);
    const auto speak = [&](int voice, double start, double end) {
        const auto last = std::min(samples.size(), static_cast<std::size_t>(end * rate));
        for (auto i = static_cast<std::size_t>(start * rate); i < last; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * (3.0 + voice * 0.7) * t);
            double value = 0;
            for (int h = 0; h < 4; ++h) value += shapes[voice][h] * std::sin(2 * M_PI * pitches[voice] * (h + 1) * t);
            samples[i] += static_cast<float>(0.08 * syllables * value);
        }
    };
    int voice = 0;
    for (double t = 1.0; t < seconds;) {
        const double end = t + turn(random);
        speak(voice, t, end);
        if (chance(random) < 0.2) speak((voice + other(random)) % 4, t + 1.0, t + 2.0);  // a remark over it
        voice = (voice + other(random)) % 4;
        t = end + pause(random);
    }
    return samples;
}

// Per 10-s window, in batches of 8 as the diarizer runs them.
void Segmentation(benchmark::State& state) {
    useThreads(state);
    const SegmentationModel model = SegmentationModel::load(models() / "segmentation.onnx");
    const at::Tensor windows = at::randn({8, SegmentationModel::windowSamples}) * 0.1;
    model.logProbabilities(windows);  // first-call set-up is no per-window cost
    for (auto _ : state) benchmark::DoNotOptimize(model.logProbabilities(windows));
    state.SetItemsProcessed(state.iterations() * 8);
    state.counters["ms_per_window"] =
        benchmark::Counter(8.0 / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Segmentation)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three local speakers per 10-s window from one trunk pass, in batches of 8.
void Embeddings(benchmark::State& state) {
    useThreads(state);
    const SpeakerEmbeddingModel model = SpeakerEmbeddingModel::load(models() / "embedding.onnx");
    const at::Tensor windows = at::randn({8, SegmentationModel::windowSamples}) * 0.1;
    const at::Tensor masks = (at::rand({8, 3, SegmentationModel::frameCount}) > 0.5).to(at::kFloat);
    model.embed(windows, masks);  // oneDNN compiles its kernels on the first call
    for (auto _ : state) benchmark::DoNotOptimize(model.embed(windows, masks));
    state.counters["ms_per_window"] =
        benchmark::Counter(8.0 / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Embeddings)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole diarization of ten minutes of four voices taking turns; an hour costs six times as much
// in the networks (SpeakersOfHours measures the rest). Random weights hear someone in every frame
// and put all voices within the clustering's threshold, so four speakers are asked for: the turns
// then come from clustering the windows' embeddings, which differ with the voice. Arguments: threads,
// busy loops beside (on the first processors of the benchmark's own). The turns' checksum, over their
// speakers and boundaries, shows that the answer is the same.
void WholeDiarization(benchmark::State& state) {
    useThreads(state);
    constexpr double seconds = 600;
    const SpeakerDiarizer diarizer = SpeakerDiarizer::load(models() / "segmentation.onnx", models() / "embedding.onnx");
    const std::vector<float> samples = meeting(seconds);
    const auto busy = quorvel::bench::busyLoops(static_cast<int>(state.range(1)));
    DiarizationOptions options;
    options.speakerCount = 4;
    DiarizationResult result;
    for (auto _ : state) result = diarizer.diarize(samples, options, nullptr);
    // Of every turn's place, speaker and boundaries to the millisecond; below a million, so that it
    // shows whole.
    const auto milliseconds = [](float seconds) { return static_cast<std::uint64_t>(std::llround(seconds * 1000)); };
    std::uint64_t checksum = 0;
    for (const DiarizedSegment& turn : result.segments) {
        const auto speaker = static_cast<std::uint64_t>(turn.speakers.empty() ? 0 : turn.speakers.front() + 1);
        checksum = (checksum * 31 + milliseconds(turn.start) + 7 * milliseconds(turn.end) + 1009 * speaker) % 999983;
    }
    state.counters["turns"] = static_cast<double>(result.segments.size());
    state.counters["speakers"] = static_cast<double>(result.centroids.size());
    state.counters["turns_checksum"] = static_cast<double>(checksum);
    state.counters["real_time_factor"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(WholeDiarization)
    ->ArgNames({"threads", "busy"})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({8, 4})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// How long a stop takes to end a diarization of ten minutes, asked at moments spread over its first
// seconds (segmentation batches and embedding passes alike). Arguments: threads, busy loops beside.
// The counters give the longest and the mean wait, in milliseconds.
void CancelDiarization(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const SpeakerDiarizer diarizer = SpeakerDiarizer::load(models() / "segmentation.onnx", models() / "embedding.onnx");
    const std::vector<float> samples = meeting(600);
    const auto busy = quorvel::bench::busyLoops(static_cast<int>(state.range(1)));
    std::vector<double> waits;
    for (auto _ : state) {
        waits = quorvel::bench::cancelWaits(12, std::chrono::milliseconds(370), [&](std::stop_token stop) {
            TensorRuntime::setThreadCount(threads);
            try {
                diarizer.diarize(samples, {}, nullptr, stop);
            } catch (const DiarizationCancelled&) {
            }
        });
    }
    state.counters["cancel_longest_ms"] = quorvel::bench::longest(waits);
    state.counters["cancel_mean_ms"] = quorvel::bench::mean(waits);
}
BENCHMARK(CancelDiarization)
    ->ArgNames({"threads", "busy"})
    ->Args({8, 0})
    ->Args({8, 4})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Clustering (at its cap of 1,000 embeddings), assignment and reconstruction of an hour or four: a
// window a second with three local speakers each, embeddings scattered around four voices. Argument:
// seconds.
void SpeakersOfHours(benchmark::State& state) {
    const auto seconds = static_cast<std::size_t>(state.range(0));
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::bernoulli_distribution speaking(0.4);
    WindowObservations observations;
    for (std::size_t w = 0; w < seconds; ++w) {
        WindowActivity window{std::llround(w * 16000.0 / SegmentationModel::frameStep), SegmentationModel::frameCount,
                              3, std::vector<std::uint8_t>(SegmentationModel::frameCount * 3)};
        for (auto& active : window.active) active = speaking(random) ? 1 : 0;
        observations.windows.push_back(std::move(window));
        for (int s = 0; s < 3; ++s) {
            std::vector<float> embedding(256);
            for (float& value : embedding) value = noise(random);
            embedding[(w / 60 + static_cast<std::size_t>(s)) % 4] += 3.0f;
            observations.speakers.push_back({w, s, std::move(embedding)});
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SpeakerDiarizer::fromObservations(observations, static_cast<double>(seconds), {}));
    }
}
BENCHMARK(SpeakersOfHours)->Arg(3600)->Arg(14400)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One batch of 32 sentences of about twenty words.
void SentenceEmbedding(benchmark::State& state) {
    useThreads(state);
    const auto model = MiniLMSentenceEmbedding::load(models() / "minilm");
    const std::vector<std::string> texts(32,
                                         "so the plan is that we ship the first version of the importer next week "
                                         "and then look at the search results again");
    for (auto _ : state) benchmark::DoNotOptimize(model->embed(texts));
    state.counters["ms_per_sentence"] =
        benchmark::Counter(32.0 / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SentenceEmbedding)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
