// Speed of the speaker diarizer and the sentence embedding with random weights of the published
// models' shapes (written once by the test helper into the build folder).
#include "BusyLoops.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/diarization/SpeakerDiarizer.hpp"
#include "Platform/speech/embedding/MiniLMSentenceEmbedding.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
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

// Speech-like noise bursts: what the networks see matters little for their speed.
std::vector<float> audio(double seconds) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(std::sin(2 * M_PI * 180 * t) * (std::sin(t) > 0 ? 0.3 : 0.0)) + noise(random);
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

// The whole diarization of ten minutes of speech-like audio; an hour costs six times as much in the
// networks (SpeakersOfAnHour measures the rest at an hour). Arguments: threads, busy loops beside (on
// the first processors of the benchmark's own). The turns' checksum shows that the answer is the same.
void WholeDiarization(benchmark::State& state) {
    useThreads(state);
    constexpr double seconds = 600;
    const SpeakerDiarizer diarizer = SpeakerDiarizer::load(models() / "segmentation.onnx", models() / "embedding.onnx");
    const std::vector<float> samples = audio(seconds);
    const auto busy = quorvel::bench::busyLoops(static_cast<int>(state.range(1)));
    DiarizationResult result;
    for (auto _ : state) result = diarizer.diarize(samples, {}, nullptr);
    double checksum = 0;
    for (const DiarizedSegment& turn : result.segments) {
        checksum += turn.start * 1.0 + turn.end * 3.0 + (turn.speakers.empty() ? 0 : turn.speakers.front() + 1);
    }
    state.counters["turns"] = static_cast<double>(result.segments.size());
    state.counters["turns_checksum"] = checksum;
    state.counters["real_time_factor"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(WholeDiarization)
    ->ArgNames({"threads", "busy"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({8, 4})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Clustering (at its cap of 1,000 embeddings), assignment and reconstruction of an hour: 3,600 windows
// with three local speakers each, embeddings scattered around four voices.
void SpeakersOfAnHour(benchmark::State& state) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::bernoulli_distribution speaking(0.4);
    WindowObservations observations;
    for (std::size_t w = 0; w < 3600; ++w) {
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
    for (auto _ : state) benchmark::DoNotOptimize(SpeakerDiarizer::fromObservations(observations, 3600.0, {}));
}
BENCHMARK(SpeakersOfAnHour)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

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
