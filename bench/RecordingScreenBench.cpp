#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

#include "BenchServices.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "ScreenApplication.hpp"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

// The main window at its default size while a recording runs, paused or not, and while nothing happens:
// how much of a core it takes and how many frames it draws. Runs on a real display (xvfb-run) with a
// sound server whose microphone is fed speech (scripts/with-test-services), as in
//   xvfb-run -a -s "-screen 0 1400x900x24" scripts/with-test-services env QT_QPA_PLATFORM=xcb
//   build/Release/bench/RecordingScreenBench
namespace quorvel {
namespace {

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The event loop, sleeping between events, for that long.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Someone talking into the test server's microphone, over and over.
class Talker {
public:
    explicit Talker(const std::filesystem::path& folder) : speech_(folder / "speech.wav") {
        QProcess::execute("espeak-ng", {"-v", "en-us", "-w", QString::fromStdString(speech_.string()),
                                        "We should move the launch to March. Maya drafts the press kit, and the "
                                        "onboarding checklist is due before Friday. Any questions about the budget?"});
        QObject::connect(&player_, &QProcess::finished, [this] { speak(); });
        speak();
    }
    ~Talker() {
        player_.disconnect();
        player_.kill();
        player_.waitForFinished(5000);
    }

private:
    void speak() { player_.start("paplay", {"-d", "micsink", QString::fromStdString(speech_.string())}); }

    std::filesystem::path speech_;
    QProcess player_;
};

// With the application's own renderer, OpenGL, which a display without a graphics card (Xvfb, most
// virtual desktops) runs on the processor.
QGuiApplication& openGLApplication() {
    static QGuiApplication& application = [] () -> QGuiApplication& {
        QGuiApplication& made = bench::screenApplication("RecordingScreenBench");
        QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        return made;
    }();
    return application;
}

struct MainWindow {
    MainWindow() {
        std::filesystem::remove_all(folder);
        model = std::make_unique<AppModel>(bench::services(folder, "RecordingScreenBench"));
        model->start();
        window = bench::showScreen(engine, *model, "ContentView", 1320, 840, frames);
        runFor(3000);  // first frames, model preparation giving up, the list settled
    }
    ~MainWindow() {
        window.reset();
        model.reset();
        std::filesystem::remove_all(folder);
    }

    // Frames and the share of one core over the span.
    void measure(benchmark::State& state, int milliseconds) {
        const int framesBefore = frames;
        const double cpuBefore = processSeconds();
        runFor(milliseconds);
        state.counters["frames"] = frames - framesBefore;
        state.counters["framesPerSecond"] = (frames - framesBefore) * 1000.0 / milliseconds;
        state.counters["corePercent"] = (processSeconds() - cpuBefore) * 100'000.0 / milliseconds;
    }

    QGuiApplication& application = openGLApplication();
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quorvel-recording-bench-" + std::to_string(getpid()));
    std::unique_ptr<AppModel> model;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    int frames = 0;
};

void idleWindow(benchmark::State& state) {
    MainWindow shown;
    for (auto _ : state) shown.measure(state, 10'000);
}
BENCHMARK(idleWindow)->Unit(benchmark::kSecond)->Iterations(1);

// A: recording; B: paused.
void recordingWindow(benchmark::State& state) {
    MainWindow shown;
    Talker talker(shown.folder);
    shown.model->toggleRecording();
    runFor(2000);
    if (shown.model->recorder()->state() != RecordingController::State::recording)
        state.SkipWithError("the recording did not start");
    if (state.range(0) == 1) {
        shown.model->recorder()->pause();
        runFor(1000);
    }
    for (auto _ : state) shown.measure(state, state.range(0) == 1 ? 10'000 : 30'000);
    shown.model->toggleRecording();
    runFor(3000);
}
BENCHMARK(recordingWindow)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quorvel
