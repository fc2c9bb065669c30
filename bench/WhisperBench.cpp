// Speed of the Whisper encoder and decoder at the published shapes, with random weights, and the
// real-time factor that follows for one 30-s window of speech.
#include <ATen/ATen.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "Platform/speech/SafeTensors.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/TensorTeam.hpp"
#include "Platform/speech/whisper/DecoderBatch.hpp"
#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"
#include "Platform/speech/whisper/LogMelSpectrogram.hpp"
#include "Platform/speech/whisper/WhisperModel.hpp"

namespace {

using quorvel::platform::ComputePool;
using quorvel::platform::DecoderBatch;
using quorvel::platform::LogMelSpectrogram;
using quorvel::platform::SafeTensors;
using quorvel::platform::TensorRuntime;
using quorvel::platform::TensorTeam;
using quorvel::platform::WhisperConfig;
using quorvel::platform::WhisperDecoder;
using quorvel::platform::WhisperModel;

constexpr int benchThreads = 8;

// One 30-s window of speech at about 150 words a minute: 75 words are about 93 text tokens, and a
// segment every 5 s or so adds 12 timestamps. Decoding feeds the start of transcript once to detect
// the language, the 3-token prompt, and every sampled token but the end of text: 110 steps. Word
// timings then feed prompt, no-timestamps, the text and the end of text in one pass: 98 tokens.
// Temperature fallbacks (rare on clear speech) would add whole decoding attempts.
constexpr int windowSteps = 110;
constexpr int alignedTokens = 3 + 1 + 93 + 1;

WhisperConfig base() { return {512, 6, 6, 8, 8, 2048, 2048, 80, 1500, 448, 51865}; }
WhisperConfig turbo() { return {1280, 32, 4, 20, 20, 5120, 5120, 128, 1500, 448, 51866}; }

// In fp16, as the published checkpoints store them and the model holds them; drawn a slice of rows
// at a time, so that no fp32 copy of a large matrix adds to the peak memory.
std::map<std::string, at::Tensor> randomWeights(const WhisperConfig& c) {
    std::map<std::string, at::Tensor> w;
    const int64_t d = c.dModel;
    const auto put = [&](const std::string& name, at::IntArrayRef shape) {
        auto weight = at::empty(shape, at::kHalf);
        for (int64_t row = 0; row < shape[0]; row += 1024) {
            auto slice = weight.narrow(0, row, std::min<int64_t>(1024, shape[0] - row));
            slice.copy_(at::randn(slice.sizes()).mul_(0.02));
        }
        w[name] = weight;
    };
    const auto norm = [&](const std::string& prefix) {
        w[prefix + ".weight"] = at::ones({d});
        w[prefix + ".bias"] = at::zeros({d});
    };
    const auto attention = [&](const std::string& prefix) {
        for (const char* part : {"q", "k", "v", "out"}) {
            put(prefix + "." + part + "_proj.weight", {d, d});
            if (std::string(part) != "k") put(prefix + "." + part + "_proj.bias", {d});
        }
    };
    const auto layer = [&](const std::string& prefix, int64_t ffn, bool cross) {
        attention(prefix + ".self_attn");
        norm(prefix + ".self_attn_layer_norm");
        if (cross) {
            attention(prefix + ".encoder_attn");
            norm(prefix + ".encoder_attn_layer_norm");
        }
        put(prefix + ".fc1.weight", {ffn, d});
        put(prefix + ".fc1.bias", {ffn});
        put(prefix + ".fc2.weight", {d, ffn});
        put(prefix + ".fc2.bias", {d});
        norm(prefix + ".final_layer_norm");
    };
    put("model.encoder.conv1.weight", {d, c.melBins, 3});
    put("model.encoder.conv1.bias", {d});
    put("model.encoder.conv2.weight", {d, d, 3});
    put("model.encoder.conv2.bias", {d});
    put("model.encoder.embed_positions.weight", {c.audioContext, d});
    for (int i = 0; i < c.encoderLayers; ++i) layer("model.encoder.layers." + std::to_string(i), c.encoderFfn, false);
    norm("model.encoder.layer_norm");
    put("model.decoder.embed_tokens.weight", {c.vocabSize, d});
    put("model.decoder.embed_positions.weight", {c.textContext, d});
    for (int i = 0; i < c.decoderLayers; ++i) layer("model.decoder.layers." + std::to_string(i), c.decoderFfn, true);
    norm("model.decoder.layer_norm");
    return w;
}

const WhisperModel& model(bool large) {
    static std::mutex mutex;  // the concurrent windows ask at once
    static std::map<bool, std::unique_ptr<WhisperModel>> models;
    std::lock_guard lock(mutex);
    auto& slot = models[large];
    if (!slot) {
        const auto config = large ? turbo() : base();
        slot = std::make_unique<WhisperModel>(SafeTensors(randomWeights(config)), config,
                                              std::vector<std::pair<int, int>>{{config.decoderLayers - 1, 0}});
    }
    return *slot;
}

// The threads as a transcription computes with them: one thread, whose loops a pool shares.
struct RecognizerThreads {
    ComputePool pool{benchThreads};
    ComputePool::Use use{pool};
    TensorRuntime::ThreadCountScope one{1};
};

void encoder(benchmark::State& state) {
    const auto& whisper = model(state.range(0) != 0);
    const RecognizerThreads threads;
    const auto features = at::randn({whisper.config().melBins, 3000});
    for (auto _ : state) benchmark::DoNotOptimize(whisper.encode(features));
}

void decoderStep(benchmark::State& state) {
    const auto& whisper = model(state.range(0) != 0);
    const RecognizerThreads threads;
    WhisperDecoder decoder(whisper, at::randn({1500, whisper.config().dModel}));
    // Steps late in a window, where the caches are longest.
    for (int i = 0; i < 100; ++i) decoder.step(i);
    for (auto _ : state) {
        if (decoder.position() >= 227) {
            state.PauseTiming();
            decoder.reset();
            for (int i = 0; i < 100; ++i) decoder.step(i);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(decoder.step(220));
    }
}

// Eight windows stepped together, as the recognizer's workers step theirs; the counter is the time per
// window-step.
void decoderStepsTogether(benchmark::State& state) {
    const auto& whisper = model(state.range(0) != 0);
    const RecognizerThreads threads;
    constexpr int windows = 8;
    std::vector<std::unique_ptr<WhisperDecoder>> owned;
    std::vector<WhisperDecoder*> decoders;
    for (int w = 0; w < windows; ++w) {
        owned.push_back(std::make_unique<WhisperDecoder>(whisper, at::randn({1500, whisper.config().dModel})));
        decoders.push_back(owned.back().get());
    }
    const auto stepLate = [&] {
        for (auto* decoder : decoders) decoder->reset();
        for (int i = 0; i < 100; ++i) WhisperDecoder::stepTogether(decoders, std::vector<int>(windows, i));
    };
    stepLate();
    const std::vector<int> tokens(windows, 220);
    for (auto _ : state) {
        if (decoders.front()->position() >= 227) {
            state.PauseTiming();
            stepLate();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(WhisperDecoder::stepTogether(decoders, tokens));
    }
    state.counters["window_step"] = benchmark::Counter(
        windows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Token ids matter little for speed: text tokens from the start of the vocabulary.
std::vector<int> someTokens(int count) {
    std::vector<int> tokens(count);
    std::iota(tokens.begin(), tokens.end(), 200);
    return tokens;
}

void alignmentPass(benchmark::State& state) {
    const auto& whisper = model(state.range(0) != 0);
    const RecognizerThreads threads;
    WhisperDecoder decoder(whisper, at::randn({1500, whisper.config().dModel}));
    const auto tokens = someTokens(alignedTokens);
    for (auto _ : state) {
        decoder.reset();
        at::Tensor scores;
        benchmark::DoNotOptimize(decoder.feed(tokens, &scores));
    }
}

// The recognizer's one team of compute threads and its decoder batch, served by a thread of their own
// as the recognizer's calling thread serves them.
struct ServedTeam {
    TensorTeam team{benchThreads};
    DecoderBatch batch{team};
    std::jthread server{[this](std::stop_token until) { team.serve(until); }};
};

// Mel features, encoder, the decoder's cross-attention caches, the decoding steps and the word
// alignment pass of one window; the real-time factor is that time over the window's 30 s. Run on
// 8 threads at once, it is the throughput of the recognizer's workers, which hand their tensor work
// to the same team of 8 threads and step their decoders together; the factor then counts every
// thread's window.
void window(benchmark::State& state) {
    static ServedTeam served;
    auto& team = served.team;
    auto& batch = served.batch;
    TensorRuntime::setThreadCount(1);
    const auto& whisper = model(state.range(0) != 0);
    const LogMelSpectrogram mel(whisper.config().melBins);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(LogMelSpectrogram::windowSamples);
    for (auto& sample : samples) sample = noise(random);
    const auto steps = someTokens(windowSteps);
    const auto aligned = someTokens(alignedTokens);
    for (auto _ : state) {
        std::optional<WhisperDecoder> decoder;
        const auto features = mel.window(samples);
        team.run([&] { decoder.emplace(whisper, whisper.encode(features)); });
        {
            DecoderBatch::Seat seat(batch, *decoder);
            for (int token : steps) benchmark::DoNotOptimize(seat.step(token));
        }
        decoder->reset();
        team.run([&] {
            at::Tensor scores;
            benchmark::DoNotOptimize(decoder->feed(aligned, &scores));
        });
    }
    // Counters add up over the threads and are multiplied by all their iterations.
    state.counters["real_time_factor"] = benchmark::Counter(
        30.0 / state.threads(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(encoder)->Name("WhisperBaseEncoder")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(decoderStep)->Name("WhisperBaseDecoderStep")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(decoderStepsTogether)->Name("WhisperBaseDecoderSteps8")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(alignmentPass)->Name("WhisperBaseAlignmentPass")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(window)->Name("WhisperBaseWindow")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(window)
    ->Name("WhisperBaseWindows")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Threads(benchThreads)
    ->UseRealTime();
BENCHMARK(encoder)->Name("WhisperTurboEncoder")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(10);
BENCHMARK(decoderStep)->Name("WhisperTurboDecoderStep")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(decoderStepsTogether)->Name("WhisperTurboDecoderSteps8")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(alignmentPass)->Name("WhisperTurboAlignmentPass")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(window)->Name("WhisperTurboWindow")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(10)->UseRealTime();
BENCHMARK(window)
    ->Name("WhisperTurboWindows")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Threads(benchThreads)
    ->UseRealTime();

int main(int argc, char** argv) {
    TensorRuntime::announce(benchThreads);
    std::fprintf(stderr, "fp16 kernels: %s\n", quorvel::platform::halfkernels::variant());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
