/*
 * Times the meeting detail screen on a meeting of 1,800 lines, once with its window and once for
 * the data alone. TwoHourLibrary fills a temporary store with the meeting, which both benchmarks
 * then select by its id. The window benchmark takes its own time from the selection to the grabbed
 * frame; the other sets the id on a MeetingDetailData without any view. Both clear the id after
 * each round, outside the timed part, so that the next one starts with no meeting shown.
 */
#include <benchmark/benchmark.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchServices.hpp"
#include "MeetingTalk.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "ScreenApplication.hpp"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel {
namespace {

constexpr int segmentCount = 1800;  // two hours at four seconds a line
constexpr int actionItemCount = 40;

// A library in a fresh temporary folder with one two-hour meeting, its speakers, insights and action items.
struct TwoHourLibrary {
    TwoHourLibrary()
        : application(bench::screenApplication("MeetingDetailBench")),
          home(std::filesystem::temp_directory_path() / ("quorvel-detail-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(home);
        auto services = bench::services(home, "MeetingDetailBench");
        services.makePlayer = [](const std::filesystem::path&) {
            return std::make_unique<bench::SilentPlayer>(segmentCount * 4.0);
        };
        model = std::make_unique<AppModel>(std::move(services));
        const auto& talk = bench::meetingTalk();
        meeting.id = Uuid::random();
        meeting.title = "Quarterly planning";
        meeting.date = Date(1.7e9);
        meeting.duration = segmentCount * 4.0;
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        meeting.status = ProcessingStatus::ready;
        meeting.progress = 1;
        // The meeting goes in first, already marked ready; the transcript and insights that follow
        // are saved under its id.
        model->store().insert(meeting);
        std::vector<SegmentDraft> drafts;
        for (int s = 0; s < segmentCount; ++s)
            drafts.push_back({s * 4.0, s * 4.0 + 3.5, "S" + std::to_string(s % 4 + 1), talk[s % talk.size()], {}});
        std::vector<Speaker> speakers;
        for (int k = 0; k < 4; ++k)
            speakers.push_back(Speaker{
                meeting.id, "S" + std::to_string(k + 1), "Speaker " + std::to_string(k + 1), false, false, k, {}});
        model->store().saveTranscript(meeting.id, drafts, speakers);
        MeetingInsights insights;
        insights.summary = talk[0] + " " + talk[3] + " " + talk[8];
        for (int k = 0; k < 5; ++k) insights.keyPoints.push_back({talk[k], k * 600.0});
        insights.topics = {"launch", "budget", "design", "billing", "migration"};
        for (int d = 0; d < 6; ++d) insights.decisions.push_back({talk[3], d * 900.0});
        // The number in brackets keeps the 40 texts distinct. The last item sits at 39 × 150 =
        // 5850 seconds, within the meeting.
        for (int a = 0; a < actionItemCount; ++a)
            insights.actionItems.push_back({talk[1] + " (" + std::to_string(a + 1) + ")", "Speaker 1", "S1",
                                            std::nullopt, std::nullopt, a * 150.0});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
        // Started only after the store is filled, so the model finds the complete meeting.
        model->start();
    }
    ~TwoHourLibrary() {
        // Members are destroyed after this body has run, so the model is released by hand: it owns
        // the store, whose files lie in the folder removed next.
        model.reset();
        std::filesystem::remove_all(home);
    }

    QGuiApplication& application;  // made before anything of Qt Quick
    std::filesystem::path home;
    std::unique_ptr<AppModel> model;
    Meeting meeting;
};

// From the selection of the meeting until the detail screen's first frame is drawn: the view made,
// the four lists read, laid out and rendered.
void openTwoHourMeeting(benchmark::State& state) {
    // The order of these locals matters: they are destroyed in reverse, so the window and the
    // engine go before the model they were given.
    TwoHourLibrary library;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    SymbolImageProvider::install(engine);
    AppSingleton::install(engine, *library.model);
    QQmlComponent component(&engine);
    // The Loader stays inactive while meetingID is empty. Setting the id thus creates the detail
    // view inside the timed part, and clearing it unloads the view.
    component.setData(R"(
import QtQuick
import Quorvel
Window {
    id: window
    width: 1100; height: 760
    property string meetingID
    Loader {
        anchors.fill: parent
        active: window.meetingID.length > 0
        sourceComponent: MeetingDetailView { meetingID: window.meetingID }
    }
})",
                      QUrl(QStringLiteral("file:///bench.qml")));
    // Null when the QML fails to compile or its root is not a window; the component's error text
    // then becomes the benchmark's message.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    window->show();
    // Draws the empty window once, so that preparing it for rendering is not counted as opening a
    // meeting.
    window->grabWindow();
    const QString id = QString::fromStdString(library.meeting.id.string());
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        library.model->open(library.meeting.id);
        window->setProperty("meetingID", id);
        // The call returns only when the frame has been rendered and read back, so the clock below
        // stops after drawing. Copying the image is part of the time.
        const QImage frame = window->grabWindow();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(frame.bits());
        // Looked up after the clock has stopped. If no view was made, the count stays 0 and the
        // check after the loop reports an error instead of a fast time.
        if (auto* data = window->findChild<MeetingDetailData*>()) segments = data->segments().size();
        window->setProperty("meetingID", QString());
        library.model->player()->stop();
        // Handles what the closing has queued before the next round, so that it is not charged to
        // that round's time.
        QCoreApplication::processEvents();
    }
    if (segments != segmentCount) state.SkipWithError("the meeting's lines were not all loaded");
    state.counters["segments"] = static_cast<double>(segments);
}
// The first round includes compiling the views' QML, as the first meeting opened after launch does.
BENCHMARK(openTwoHourMeeting)
    ->Name("openTwoHourMeeting/first")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(openTwoHourMeeting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The four store reads alone, as each change to the open meeting repeats them.
void reloadTwoHourMeeting(benchmark::State& state) {
    TwoHourLibrary library;
    MeetingDetailData data;
    data.setApp(library.model.get());
    const QString id = QString::fromStdString(library.meeting.id.string());
    for (auto _ : state) {
        // The id was empty until here, so each timed call goes from no meeting to the full one.
        data.setMeetingIDText(id);
        benchmark::DoNotOptimize(data.segments().data());
        state.PauseTiming();
        data.setMeetingIDText(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(reloadTwoHourMeeting)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quorvel
