#include <benchmark/benchmark.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchServices.hpp"
#include "MeetingTalk.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/DaySection.hpp"
#include "Quorvel/views/MeetingListModel.hpp"
#include "Quorvel/views/SearchResultsModel.hpp"
#include "Quorvel/views/kit/SearchHighlighter.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "ScreenApplication.hpp"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel {
namespace {

constexpr int librarySize = 1000;

// Offscreen, with Qt Quick's software renderer, in the application's control style.
constexpr int transcribedMeetings = 200;
constexpr int segmentsPerMeeting = 30;

// A library of meetings in every state (or, `settled`, only ready and failed ones, so that a started
// model has nothing to process), over three years, the newest of them transcribed and indexed, built on
// the first run and kept.
std::filesystem::path dataFolder(bool settled = false) {
    const auto folder = std::filesystem::temp_directory_path() /
                        (settled ? "quorvel-meetinglist-bench-settled" : "quorvel-meetinglist-bench-2");
    const auto library = folder / "Quorvel";
    if (std::filesystem::exists(folder / "complete")) return folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(library);
    MeetingStore store((library / LibraryFolders::databaseFileName).string());
    SearchEngine search(store, EmbedderFactory::make());
    const auto& talk = bench::meetingTalk();
    const double now = static_cast<double>(Date::now().secondsSince1970());
    for (int m = 0; m < librarySize; ++m) {
        Meeting meeting;
        meeting.id = Uuid::random();
        meeting.title = "Weekly sync " + std::to_string(m);
        meeting.date = Date(now - m * 26 * 3600.0);
        meeting.duration = 1800 + m;
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        meeting.status = m % 10 == 3 && !settled ? ProcessingStatus::transcribing
                         : m % 10 == 7 ? ProcessingStatus::failed
                                       : ProcessingStatus::ready;
        meeting.progress = meeting.status == ProcessingStatus::transcribing ? 0.4 : 1;
        meeting.summary = talk[m % talk.size()] + " " + talk[(m + 3) % talk.size()];
        store.insert(meeting);
        if (m >= transcribedMeetings) continue;
        std::vector<SegmentDraft> drafts;
        for (int i = 0; i < segmentsPerMeeting; ++i)
            drafts.push_back(
                {i * 4.0, i * 4.0 + 3.5, "SPEAKER_0", talk[static_cast<std::size_t>(m + i) % talk.size()], {}});
        store.saveTranscript(meeting.id, drafts, {});
        search.index(meeting.id);
    }
    store.setMetadataValue(SearchEngine::embedderKey, search.embedder().identifier());
    std::ofstream(folder / "complete") << "yes";
    return folder;
}

// This thread's processor time, in milliseconds: what a frame costs, without the waits of a shared machine.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::unique_ptr<AppModel> libraryModel() {
    bench::screenApplication("MeetingListBench");
    auto model = std::make_unique<AppModel>(bench::services(dataFolder(), "MeetingListBench"));
    model->reloadLibrary();
    return model;
}

void daySections(benchmark::State& state) {
    const auto model = libraryModel();
    const auto& meetings = model->meetings();
    for (auto _ : state) benchmark::DoNotOptimize(DaySections(model->now(), model->timeZone()).group(meetings));
    state.counters["meetings"] = static_cast<double>(meetings.size());
}
BENCHMARK(daySections)->Unit(benchmark::kMillisecond);

// A change of scope: the filtered meetings, their sections and the rows made again.
void listModelRebuild(benchmark::State& state) {
    const auto model = libraryModel();
    MeetingListModel list;
    list.setApp(model.get());
    bool recorded = false;
    for (auto _ : state) {
        recorded = !recorded;
        model->setSidebarSelection(recorded ? SidebarItem::forSource(MeetingSource::recorded)
                                            : SidebarItem::allMeetings());
        // What the first screenful of rows reads.
        for (int row = 0; row < 20; ++row)
            for (int role = MeetingListModel::sectionRole; role <= MeetingListModel::canTranscribeAgainRole; ++role)
                benchmark::DoNotOptimize(list.data(list.index(row), role));
    }
    state.counters["rows"] = list.rowCount();
}
BENCHMARK(listModelRebuild)->Unit(benchmark::kMillisecond);

// The GUI thread's processor time for one progress write of the pipeline: the status stored, the change
// taken over, the library read again and the list brought up to date row by row.
void progressWrite(benchmark::State& state) {
    bench::screenApplication("MeetingListBench");
    auto model = std::make_unique<AppModel>(bench::services(dataFolder(true), "MeetingListBench"));
    model->start();
    MeetingListModel list;
    list.setApp(model.get());
    const Meeting meeting = model->meetings().at(500);
    int resets = 0;
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
    double progress = 0;
    for (auto _ : state) {
        const double start = threadMilliseconds();
        const auto revision = model->libraryRevision();
        progress = progress >= 0.99 ? 0.01 : progress + 0.01;
        model->store().updateStatus(meeting.id, ProcessingStatus::transcribing, progress, std::nullopt);
        while (model->libraryRevision() == revision) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime((threadMilliseconds() - start) / 1000);
    }
    model->store().updateStatus(meeting.id, meeting.status, meeting.progress, meeting.errorMessage);
    state.counters["meetings"] = static_cast<double>(model->meetings().size());
    state.counters["resets"] = resets;
}
BENCHMARK(progressWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A full page of published hits: grouped, and every shown hit's text marked.
void groupAndHighlight(benchmark::State& state) {
    const auto& talk = bench::meetingTalk();
    std::vector<SearchHit> hits;
    std::vector<Uuid> meetings(20);
    for (auto& id : meetings) id = Uuid::random();
    for (int i = 0; i < AppModel::searchLimit; ++i) {
        SearchHit hit;
        hit.segmentID = i;
        hit.meetingID = meetings[static_cast<std::size_t>(i * 7) % meetings.size()];
        hit.text =
            talk[static_cast<std::size_t>(i) % talk.size()] + " " + talk[static_cast<std::size_t>(i + 1) % talk.size()];
        hit.matchedWords = {"budget", "design", "data", "launch"};
        hits.push_back(hit);
    }
    const QColor colour = QColor::fromRgbF(0.98f, 0.71f, 0.20f);
    for (auto _ : state) {
        for (const auto& group : SearchResultsModel::groups(hits))
            for (const SearchHit& hit : group.hits) {
                const QString text = QString::fromStdString(hit.text);
                benchmark::DoNotOptimize(
                    SearchHighlighter::richText(text, SearchHighlighter::ranges(text, hit.matchedWords), colour));
            }
    }
}
BENCHMARK(groupAndHighlight)->Unit(benchmark::kMillisecond);

// The list screen in a window on the library, until its first frame is on screen.
struct ListWindow {
    explicit ListWindow(AppModel& model) {
        window = bench::showScreen(engine, model, "MeetingListView", 380, 800, frames);
        waitForFrame();
    }

    void waitForFrame() {
        const int before = frames;
        window->update();
        while (frames == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QQuickItem* list() const {
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == QLatin1String("meetingList")) return item;
            pending.append(item->childItems());
        }
        qFatal("no meeting list");
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    int frames = 0;
};

void openList(benchmark::State& state) {
    const auto model = libraryModel();
    for (auto _ : state) {
        ListWindow shown(*model);
        benchmark::DoNotOptimize(shown.frames);
        state.PauseTiming();
        shown.window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(openList)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame per step of 60 points, down through the whole list; the slowest frame is what stutters.
// Wall time runs from the scroll to the frame on screen, waits for the render loop included; the
// software renderer draws on this thread, so its processor time is the frame's cost.
void scrollFrames(benchmark::State& state) {
    const auto model = libraryModel();
    ListWindow shown(*model);
    QQuickItem* list = shown.list();
    double slowest = 0, slowestWork = 0, total = 0, totalWork = 0;
    int frames = 0;
    for (auto _ : state) {
        const double end = list->property("contentHeight").toDouble() - list->height();
        for (double y = 0; y < end; y += 60) {
            QElapsedTimer frame;
            frame.start();
            const double workStart = threadMilliseconds();
            list->setProperty("contentY", y);
            shown.waitForFrame();
            const double ms = static_cast<double>(frame.nsecsElapsed()) / 1e6;
            const double work = threadMilliseconds() - workStart;
            slowest = std::max(slowest, ms);
            slowestWork = std::max(slowestWork, work);
            total += ms;
            totalWork += work;
            ++frames;
        }
        list->setProperty("contentY", 0);
        shown.waitForFrame();
    }
    state.counters["frames"] = frames;
    state.counters["slowestFrameMs"] = slowest;
    state.counters["meanFrameMs"] = frames > 0 ? total / frames : 0;
    state.counters["slowestFrameCpuMs"] = slowestWork;
    state.counters["meanFrameCpuMs"] = frames > 0 ? totalWork / frames : 0;
}
BENCHMARK(scrollFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

// From the moment a search publishes its hits to the frame that shows them.
void searchResultsOnScreen(benchmark::State& state) {
    const auto model = libraryModel();
    ListWindow shown(*model);
    const std::vector<QString> queries{"budget for the design", "billing issue", "launch in April", "data migration"};
    std::size_t next = 0;
    QElapsedTimer published;
    QObject::connect(model.get(), &AppModel::searchResultsChanged, [&] { published.start(); });
    double slowest = 0;
    for (auto _ : state) {
        model->setSearchText(queries[next++ % queries.size()]);
        shown.waitForFrame();
        bool searched = false;
        model->performSearch([&] { searched = true; });
        while (!searched) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        shown.waitForFrame();
        const double seconds = static_cast<double>(published.nsecsElapsed()) / 1e9;
        slowest = std::max(slowest, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["hits"] = static_cast<double>(model->searchResults().size());
    state.counters["slowestMs"] = slowest;
}
BENCHMARK(searchResultsOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quorvel
