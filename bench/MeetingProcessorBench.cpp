// What the meeting processor costs besides the recognizer and the diarizer: loading an hour of
// recorded audio, saving 900 segments of four speakers, naming them from remembered voices,
// indexing and insights. The recognizer and the diarizer are scripted; the rest is real.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>

#include <filesystem>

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

// A recording of `seconds` as the recorder's mixdown leaves it (AAC in m4a), made once per build folder.
std::filesystem::path recording(int seconds) {
    const auto folder = std::filesystem::path(QUORVEL_BINARY_DIR) / "bench-data";
    const auto file = folder / ("recording-" + std::to_string(seconds) + "s.m4a");
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(folder);
        testing::MediaFiles::writeM4a(file, 16000, testing::MediaFiles::sine(220, 0.3, seconds, 16000));
    }
    return file;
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

void processRecording(benchmark::State& state) {
    application();
    const int seconds = static_cast<int>(state.range(0));
    const auto audio = recording(seconds);
    testing::TemporaryFolder temporary;
    const auto library = temporary.path() / "Library";
    std::filesystem::create_directories(library / "Audio");
    MeetingStore store((library / "Library.sqlite").string());
    SearchEngine search(store, EmbedderFactory::make());
    AppSettings settings(std::make_shared<UserDefaults>(temporary.path() / "defaults.json"));
    settings.setSpeechModel(SpeechModelChoice::compact);
    testing::FakeHub hub;
    testing::hostFixtureModels(hub);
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
        Meeting meeting = testing::makeMeeting();
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        std::filesystem::copy_file(audio, library / meeting.audioFile);
        store.insert(meeting);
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

// Two hours show that memory grows with the samples alone (4 bytes a sample, 230 MB an hour). The
// allocator keeps what a meeting freed for the next, so the peak is that of one meeting per process:
// run each length on its own (--benchmark_filter), and repeat the process for the time.
BENCHMARK(processRecording)->Arg(3600)->Arg(7200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorvel
