#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchServices.hpp"
#include "MeetingTalk.hpp"
#include "Platform/tasks/VdirReminderStore.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"
#include "Quorvel/views/TranscriptModel.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "ScreenApplication.hpp"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel {
namespace {

// A two-hour meeting: 1,800 lines of 4 s and 40 action items.
constexpr int segmentCount = 1800;
constexpr int actionItemCount = 40;

// The model over a fresh library holding the one long meeting, opened in the player.
struct LongMeeting {
    LongMeeting() {
        bench::screenApplication("TranscriptBench");
        std::filesystem::remove_all(folder);
        auto services = bench::services(folder, "TranscriptBench");
        services.makePlayer = [](const std::filesystem::path&) {
            return std::make_unique<bench::SilentPlayer>(segmentCount * 4.0);
        };
        model = std::make_unique<AppModel>(std::move(services));
        model->start();

        meeting.id = Uuid::random();
        meeting.title = "Quarterly planning";
        meeting.date = Date(1.7e9);
        meeting.duration = segmentCount * 4.0;
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        meeting.status = ProcessingStatus::ready;
        model->store().insert(meeting);
        const auto& talk = bench::meetingTalk();
        std::vector<SegmentDraft> drafts;
        for (int s = 0; s < segmentCount; ++s)
            drafts.push_back({s * 4.0, s * 4.0 + 3.5, s % 3 ? "S1" : "S2", talk[s % talk.size()], {}});
        model->store().saveTranscript(meeting.id, drafts, {});
        MeetingInsights insights;
        insights.summary = talk[0];
        for (int i = 0; i < actionItemCount; ++i)
            insights.actionItems.push_back({"Follow up on point " + std::to_string(i), "Anna", {}, {}, {}, i * 90.0});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
        model->reloadLibrary();
        model->open(meeting.id);
    }
    ~LongMeeting() {
        model.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quorvel-transcript-bench-" + std::to_string(getpid()));
    std::unique_ptr<AppModel> model;
    Meeting meeting;
};

// The backward scan, from positions spread over the whole meeting.
void currentIndexScan(benchmark::State& state) {
    LongMeeting fixture;
    const auto segments = fixture.model->store().segments(fixture.meeting.id);
    double time = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TranscriptModel::currentIndex(segments, time));
        time = time > segmentCount * 4.0 ? 0 : time + 0.1 * 37;
    }
}
BENCHMARK(currentIndexScan);

// Worst case: a position before the first line scans every line.
void currentIndexScanFromTheStart(benchmark::State& state) {
    LongMeeting fixture;
    const auto segments = fixture.model->store().segments(fixture.meeting.id);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptModel::currentIndex(segments, -1));
}
BENCHMARK(currentIndexScanFromTheStart);

// One 0.1 s time update of the playing player through the transcript model, which moves the
// highlight every 40 ticks.
void playbackTick(benchmark::State& state) {
    LongMeeting fixture;
    MeetingDetailData detail;
    detail.setApp(fixture.model.get());
    detail.setMeetingIDText(QString::fromStdString(fixture.meeting.id.string()));
    TranscriptModel transcript;
    transcript.setDetail(&detail);
    PlaybackController& player = *fixture.model->player();
    player.play();
    double time = 0;
    for (auto _ : state) {
        time = time > segmentCount * 4.0 - 1 ? 0 : time + 0.1;
        player.seek(time);
    }
    if (transcript.currentRow() < 0) state.SkipWithError("no current row");
}
BENCHMARK(playbackTick);

// A window showing the long meeting's transcript view, or the views given.
struct TranscriptScene {
    explicit TranscriptScene(LongMeeting& fixture,
                             const QByteArray& views = "TranscriptView { anchors.fill: parent; detail: shownData }") {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        SymbolImageProvider::install(engine);
        AppSingleton::install(engine, *fixture.model);
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport Quorvel\nWindow { width: 560; height: 760\n"
            "  MeetingDetailData { id: shownData; app: App; meetingID: \"" +
                QByteArray::fromStdString(fixture.meeting.id.string()) +
                "\" }\n"
                "  " +
                views + "\n}\n",
            QUrl(QStringLiteral("file:///bench.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
        window->show();
        list = find(window->contentItem(), QStringLiteral("transcript"));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    static QQuickItem* find(QQuickItem* item, const QString& objectName) {
        if (item->objectName() == objectName) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find(child, objectName)) return found;
        }
        return nullptr;
    }

    // Lets the bindings settle and draws one frame, as the window would show it.
    void frame() {
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window->grabWindow());
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* list = nullptr;
};

// Scrolling the transcript by 60 pixels a frame, the way a trackpad flick moves it; each iteration is
// one frame: the move, the rows built for it and the drawing. The slowest frame is reported too.
void scrollFrame(benchmark::State& state) {
    LongMeeting fixture;
    TranscriptScene scene(fixture);
    if (!scene.list) {
        state.SkipWithError("the transcript did not load");
        return;
    }
    double slowest = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const double height = scene.list->property("contentHeight").toDouble();
        double y = scene.list->property("contentY").toDouble() + 60;
        if (y > height - scene.list->height()) y = 0;
        scene.list->setProperty("contentY", y);
        scene.frame();
        const double seconds = timer.nsecsElapsed() / 1e9;
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["slowestFrameMs"] = slowest * 1000;
    state.counters["rows"] = scene.list->property("count").toDouble();
}
BENCHMARK(scrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// A time update with the view on screen: the model, the bindings of the rows whose highlight moves and,
// when the line changes, the start of the follow scroll. Frames are drawn between the ticks, as the
// window does, and measured by the scrolling benchmark.
void playbackTickOnScreen(benchmark::State& state) {
    LongMeeting fixture;
    TranscriptScene scene(fixture);
    PlaybackController& player = *fixture.model->player();
    player.play();
    int tick = 0;
    double slowest = 0;
    int over = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        ++tick;
        timer.start();
        player.seek(tick * 0.1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        // Frames are drawn between ticks, outside the measured update. A new line starts a follow scroll,
        // which runs its 0.25 s before the next line, as it does at the real pace of the ticks.
        QElapsedTimer pause;
        pause.start();
        do {
            QCoreApplication::processEvents();
        } while (tick % 40 == 0 && pause.elapsed() < 300);
        slowest = std::max(slowest, seconds);
        over += seconds > 0.002;
        state.SetIterationTime(seconds);
    }
    state.counters["slowestTickMs"] = slowest * 1000;
    state.counters["ticksOver2ms"] = over;
}
BENCHMARK(playbackTickOnScreen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1200);

// From nothing to the first frame of the long meeting's transcript beside its insights.
void openTranscriptAndInsights(benchmark::State& state) {
    LongMeeting fixture;
    for (auto _ : state) {
        TranscriptScene scene(fixture,
                              "Row { anchors.fill: parent\n"
                              "  TranscriptView { width: 380; height: parent.height; detail: shownData }\n"
                              "  InsightsPanel { width: 380; height: parent.height; detail: shownData } }");
        if (!scene.list) state.SkipWithError("the transcript did not load");
        scene.frame();
        state.PauseTiming();
        scene.window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(openTranscriptAndInsights)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace quorvel
