// What the meeting processor costs besides the recognizer and the diarizer: loading an hour of
// recorded audio, saving 900 segments of four speakers, naming them from remembered voices,
// indexing and insights, with the recognizer and the diarizer scripted. And the peak memory of the
// whole pipeline with the real ones (the recognizer with whisper-base's shapes, random weights) over
// hours of a recording that is mostly quiet, so that the babble of random weights stays short, and of
// one voiced throughout, every window transcribed as in a real meeting.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Quorvel/speech/MeetingProcessor.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "bench/MeetingTalk.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Platform/media/MediaFiles.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"
#include "tests/QuorvelKit/library/StoreTestSupport.hpp"

namespace quorvel {
namespace {

constexpr int segmentCount = 900;
constexpr int speakerCount = 4;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "MeetingProcessorBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

const std::filesystem::path benchData = std::filesystem::path(QUORVEL_BINARY_DIR) / "bench-data";

// A recording of `seconds` as the recorder's mixdown leaves it (AAC in m4a), made once per build
// folder: a steady tone, or quiet with three seconds of sound every ten minutes.
std::filesystem::path recording(int seconds, bool mostlyQuiet = false) {
    const auto file = benchData / ("recording-" + std::to_string(seconds) + (mostlyQuiet ? "s-quiet" : "s") + ".m4a");
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(benchData);
        auto samples = testing::MediaFiles::sine(220, 0.3, seconds, 16000);
        if (mostlyQuiet) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (i % (600 * 16000) >= 3 * 16000) samples[i] = 0;
        }
        testing::MediaFiles::writeM4a(file, 16000, samples);
    }
    return file;
}

double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// whisper-base's shapes with random weights in the Models folder's standard place, written once.
std::filesystem::path compactModels() {
    const auto models = benchData / "Models";
    const auto folder = models / "models" / "openai" / "whisper-base" / "openai_whisper-base";
    if (!std::filesystem::exists(folder / "model.safetensors")) {
        const std::string command = "/usr/bin/python3 " QUORVEL_SOURCE_DIR
                                    "/tests/support/make_whisper_fixtures.py --bench-compact " +
                                    folder.string() + " " QUORVEL_SOURCE_DIR "/tests/data/whisper";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return models;
}

std::shared_ptr<testing::SpeechScript> meetingOfTalk(double seconds) {
    auto script = std::make_shared<testing::SpeechScript>();
    const auto& lines = bench::meetingTalk();
    const double length = seconds / segmentCount;
    platform::RecognitionResult result{{}, "en"};
    for (int i = 0; i < segmentCount; ++i) {
        const std::string& line = lines[i % lines.size()];
        const float start = static_cast<float>(i * length);
        const float end = static_cast<float>((i + 0.5) * length);  // pauses long enough to end each segment
        std::vector<platform::RecognizedWord> words;
        std::size_t from = 0;
        std::vector<std::string> pieces;
        while (from < line.size()) {
            const auto blank = line.find(' ', from + 1);
            pieces.push_back(line.substr(from, blank == std::string::npos ? std::string::npos : blank - from));
            from = blank == std::string::npos ? line.size() : blank;
        }
        for (std::size_t w = 0; w < pieces.size(); ++w) {
            const float wordStart = start + (end - start) * w / pieces.size();
            words.push_back({(w ? "" : " ") + pieces[w], wordStart, wordStart + (end - start) / pieces.size(), 0.9f});
        }
        result.segments.push_back({start, end, " " + line, std::move(words)});
        script->diarization.segments.push_back({{i / 3 % speakerCount}, start, end});
    }
    script->results = {result};
    for (int speaker = 0; speaker < speakerCount; ++speaker) {
        std::vector<float> centroid(256, 0.01f);
        centroid[speaker] = 1;
        script->diarization.centroids[speaker] = centroid;
    }
    return script;
}

// A library in a temporary folder with the compact model chosen and a loopback hub serving the fixtures.
struct BenchLibrary {
    BenchLibrary() {
        std::filesystem::create_directories(library / "Audio");
        settings.setSpeechModel(SpeechModelChoice::compact);
        testing::hostFixtureModels(hub);
    }

    // A stored meeting whose audio is a copy of `audio`.
    Meeting addMeeting(const std::filesystem::path& audio) {
        Meeting meeting = testing::makeMeeting();
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        std::filesystem::copy_file(audio, library / meeting.audioFile);
        store.insert(meeting);
        return meeting;
    }

    testing::TemporaryFolder temporary;
    std::filesystem::path library = temporary.path() / "Library";
    MeetingStore store{(temporary.path() / "Library.sqlite").string()};
    SearchEngine search{store, EmbedderFactory::make()};
    AppSettings settings{std::make_shared<UserDefaults>(temporary.path() / "defaults.json")};
    testing::FakeHub hub;
};

void processRecording(benchmark::State& state) {
    application();
    const int seconds = static_cast<int>(state.range(0));
    const auto audio = recording(seconds);
    BenchLibrary bench;
    auto& [temporary, library, store, search, settings, hub] = bench;
    auto script = meetingOfTalk(seconds);
    SpeechModels models(settings, temporary.path() / "Models", testing::scriptedBackends(script, hub.server.baseUrl()));
    MeetingProcessor processor(
        store, search, models, [] { return InsightsService{}; }, library);
    const auto ready = models.ensureReady();
    testing::settle([&] { return testing::isReady(ready); });

    // Voices named in earlier meetings, two of them matching speakers of this one.
    for (int named = 0; named < 6; ++named) {
        Meeting earlier = testing::makeMeeting();
        store.insert(earlier);
        std::vector<float> voice(256, 0.01f);
        voice[named] = 1;
        store.saveTranscript(earlier.id, {testing::makeDraft("hello", "S1")},
                             {{earlier.id, "S1", "Person " + std::to_string(named % 3), true, false, 0, voice}});
    }

    const auto peakMegabytes = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    state.counters["setupRSS_MB"] = peakMegabytes();
    for (auto _ : state) {
        state.PauseTiming();
        const Meeting meeting = bench.addMeeting(audio);
        state.ResumeTiming();
        processor.enqueue(meeting.id);
        testing::settle([&] { return processor.isIdle(); }, std::chrono::seconds(600));
        const auto done = store.meeting(meeting.id);
        if (done->status != ProcessingStatus::ready || store.segments(meeting.id).size() != segmentCount) {
            state.SkipWithError(
                ("not processed: " + done->errorMessage.value_or(std::string(caseName(done->status)))).c_str());
            break;
        }
    }
    state.counters["peakRSS_MB"] = peakMegabytes();
}

// Two and four hours of the mostly quiet recording show that time grows with the audio and memory
// with the samples alone (4 bytes a sample, 230 MB an hour). The allocator keeps what a meeting freed
// for the next, so the peak is that of one meeting per process: run each length on its own
// (--benchmark_filter), and repeat the process for the time.
void processWithModels(benchmark::State& state) {
    application();
    const int seconds = static_cast<int>(state.range(0));
    const bool voiced = state.range(1) != 0;
    const auto audio = recording(seconds, !voiced);
    const auto modelsFolder = compactModels();
    BenchLibrary bench;
    auto& [temporary, library, store, search, settings, hub] = bench;
    SpeechModels models(settings, modelsFolder, SpeechEngine::Backends::onDevice(hub.server.baseUrl()));
    MeetingProcessor processor(
        store, search, models, [] { return InsightsService{}; }, library);
    const auto ready = models.ensureReady();
    testing::settle([&] { return testing::isReady(ready); }, std::chrono::seconds(600));
    if (models.state() != SpeechModels::State::ready()) {
        state.SkipWithError("models not ready");
        return;
    }
    const Meeting meeting = bench.addMeeting(audio);
    const double loaded = statusMegabytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here

    for (auto _ : state) {
        processor.enqueue(meeting.id);
        testing::settle([&] { return processor.isIdle(); }, std::chrono::seconds(3000));
    }
    const auto done = store.meeting(meeting.id);
    if (done->status != ProcessingStatus::ready)
        state.SkipWithError(("not processed: " + done->errorMessage.value_or("")).c_str());
    state.counters["modelsLoaded_MB"] = loaded;
    state.counters["peak_MB"] = statusMegabytes("VmHWM");
}

BENCHMARK(processWithModels)
    ->ArgNames({"seconds", "voiced"})
    ->ArgsProduct({{3600, 7200, 14400}, {0}})
    ->ArgsProduct({{3600, 7200}, {1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK(processRecording)->Arg(3600)->Arg(7200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorvel
