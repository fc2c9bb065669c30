/*
 * Measures the app model on large generated libraries: the time and memory from construction to a
 * filled meeting list, and the time one search takes. Both benchmarks get their library from
 * dataFolder, which builds it once through the store and the search engine and leaves it in the
 * temporary folder for later runs. The Qt application is created before any model, and the search
 * benchmark runs its event loop to wait for results.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchServices.hpp"
#include "MeetingTalk.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"

namespace quorvel {
namespace {

// Qt keeps references to argc and argv for as long as the application lives and allows one
// application per process, so all of them are statics and every benchmark shares the object made
// by the first call.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "AppModelBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A library of ready, indexed meetings in the temporary folder, built on the first run and kept.
std::filesystem::path dataFolder(int meetings, int segmentsPerMeeting) {
    const auto folder = std::filesystem::temp_directory_path() / ("quorvel-appmodel-bench-" + std::to_string(meetings) +
                                                                  "x" + std::to_string(segmentsPerMeeting));
    const auto library = folder / "Quorvel";
    // The marker is written last, so a folder left by an interrupted build lacks it and is rebuilt
    // from nothing. It says nothing about the content: after a change to the data generated below,
    // delete the folder by hand.
    if (std::filesystem::exists(folder / "complete")) return folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(library);
    MeetingStore store((library / LibraryFolders::databaseFileName).string());
    SearchEngine search(store, EmbedderFactory::make());
    const auto& talk = bench::meetingTalk();
    for (int m = 0; m < meetings; ++m) {
        Meeting meeting;
        meeting.id = Uuid::random();
        meeting.title = "Weekly sync " + std::to_string(m);
        meeting.date = Date(1.7e9 + m * 86400.0);
        // Segments start every 4 s and last 3.5 s, so 600 of them make a meeting of 2,400 s with
        // half-second pauses.
        meeting.duration = segmentsPerMeeting * 4.0;
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        meeting.status = ProcessingStatus::ready;
        meeting.summary = talk[m % talk.size()];
        store.insert(meeting);
        std::vector<SegmentDraft> drafts;
        for (int s = 0; s < segmentsPerMeeting; ++s)
            drafts.push_back({s * 4.0,
                              s * 4.0 + 3.5,
                              s % 2 ? "SPEAKER_1" : "SPEAKER_0",
                              talk[(m + s) % talk.size()] + " Point " + std::to_string(s) + ".",
                              {}});
        store.saveTranscript(meeting.id, drafts, {});
        search.index(meeting.id);
    }
    store.setMetadataValue(SearchEngine::embedderKey, search.embedder().identifier());
    std::ofstream(folder / "complete") << "yes";
    return folder;
}

AppModel::Services services(const std::filesystem::path& dataHome) {
    return bench::services(dataHome, "AppModelBench");
}

// Reads the resident set size that Linux reports in kB: "VmRSS:" is six characters long, stod
// skips the blanks after it and stops before the unit, so 204800 kB gives 200. The result is 0
// when the line can't be found.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Construction and start until the meeting list is published.
void startOnLargeLibrary(benchmark::State& state) {
    application();
    const auto data = dataFolder(1000, 600);
    const double before = residentMegabytes();
    // Memory is read in the first round only: later rounds reuse what the earlier ones freed.
    double afterStart = 0;
    double afterSearch = 0;
    for (auto _ : state) {
        auto model = std::make_unique<AppModel>(services(data));
        model->start();
        if (model->meetings().size() != 1000) state.SkipWithError("the list is incomplete");
        // The pause covers the memory readings, the extra search and the model's destruction, so
        // reset has to come before timing resumes.
        state.PauseTiming();
        if (afterStart == 0) {
            afterStart = residentMegabytes();
            model->search().search("budget", {}, AppModel::searchLimit);
            afterSearch = residentMegabytes();
        }
        model.reset();
        state.ResumeTiming();
    }
    state.counters["rssBeforeMB"] = before;
    state.counters["rssAfterStartMB"] = afterStart;
    state.counters["firstSearchMB"] = afterSearch - afterStart;
}
BENCHMARK(startOnLargeLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the end of the debounce to the hits in the model, with the packs in memory.
void keystrokeToResults(benchmark::State& state) {
    application();
    // 167 meetings of 600 segments make 100,200 segments to search.
    auto model = std::make_unique<AppModel>(services(dataFolder(167, 600)));
    model->start();
    const std::vector<QString> queries{"budget for the design", "billing issue", "launch in April",
                                       "onboarding flow review"};
    // Waits in the event loop until the completion callback has run; returning earlier would leave
    // that callback with a dangling reference to done.
    const auto search = [&](const QString& query) {
        bool done = false;
        model->setSearchText(query);
        model->performSearch([&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    search("warm up");
    std::size_t next = 0;
    if (state.range(0) == 0) {
        for (auto _ : state) search(queries[next++ % queries.size()]);
        // Counts the hits of the last query only: 40 rounds over four queries end on "onboarding
        // flow review".
        state.counters["hits"] = static_cast<double>(model->searchResults().size());
    } else {
        // The engine alone, on the GUI thread, for comparison.
        for (auto _ : state)
            benchmark::DoNotOptimize(model->search().search(queries[next++ % queries.size()].toStdString(),
                                                            model->currentSearchFilter(), AppModel::searchLimit));
    }
}
BENCHMARK(keystrokeToResults)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace quorvel
