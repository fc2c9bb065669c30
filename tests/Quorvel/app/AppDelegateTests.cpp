#include "Quorvel/app/AppDelegate.hpp"
#include "Quorvel/views/WindowActions.hpp"

#include <sys/stat.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "AppModelFixture.hpp"
#include "EventLoopWatch.hpp"
#include "Quorvel/app/UsageError.hpp"
#include "Quorvel/capture/PulseAudioPlayer.hpp"
#include "support/MediaSamples.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/SlowDisk.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using State = RecordingController::State;
using testing::EventLoopWatch;
using testing::PrivateSoundServer;
using testing::SlowDisk;

#define REQUIRE_SOUND_SERVER() \
    QUORVEL_REQUIRE_SERVICE(PrivateSoundServer::sharedServerAvailable(), "The test sound server")

const LaunchMode ordinaryRun{};
const LaunchMode unattendedRun{false, true, true};
const LaunchMode selfTestRun{true, true, true};

class AppDelegateTest : public testing::AppModelTest {
protected:
    // A delegate over a model with its own library; what it would end the process with is written down,
    // with the meetings in the library at that moment.
    // On `soundServer` the recorder records, and with `playsThere` the player plays there too.
    AppDelegate& makeDelegate(const LaunchMode& mode = ordinaryRun, bool trayAvailable = true,
                              std::optional<std::string> soundServer = std::nullopt, bool playsThere = false) {
        if (model && recorder().state() != State::idle) recorder().stop();
        delegate.reset();
        auto modelServices = services();
        if (soundServer) modelServices.recording = platform::AudioCaptureSession::Options{*soundServer, {}};
        if (soundServer && playsThere)
            modelServices.makePlayer = [server = *soundServer](const std::filesystem::path& file) {
                return std::make_unique<PulseAudioPlayer>(file, server);
            };
        make(std::move(modelServices));
        delegate = std::make_unique<AppDelegate>(
            *model, AppDelegate::Options{mode, trayAvailable, [this](int status) {
                                             exits.push_back(status);
                                             meetingsAtExit = model->store().allMeetings().size();
                                             if (endsTheEventLoop) QCoreApplication::exit(status);
                                         }});
        meetingsAtStart = model->store().allMeetings().size();
        return *delegate;
    }

    std::filesystem::path sample() const { return std::filesystem::path(QUORVEL_FIXTURES) / "SampleMeeting.m4a"; }

    RecordingController& recorder() { return *model->recorder(); }

    // The shell listens in a runtime folder of its own with its window hidden; a second instance hands
    // it the paths. Returns whether the hand-over was taken.
    bool handOverToTheHiddenWindow(AppDelegate& shell, const std::vector<std::filesystem::path>& paths) {
        const auto runtime = root.path() / "runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        instance = std::make_unique<SingleInstance>(runtime / "quorvel");
        if (!instance->listen()) return false;
        shell.listen(*instance);
        if (!shell.launch({})) return false;
        shell.mainWindow()->hide();
        auto handedOver = std::async(std::launch::async,
                                     [&] { return SingleInstance::handOver(runtime / "quorvel", paths); });
        return waitFor([&] { return handedOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }) &&
               handedOver.get();
    }

    void record() {
        recorder().start(false);
        ASSERT_EQ(recorder().state(), State::recording);
        QTest::qWait(600);
    }

    ~AppDelegateTest() override {
        if (model && recorder().state() != State::idle) recorder().stop();
        delegate.reset();
    }

    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<AppDelegate> delegate;
    // The delegate's exit ends the running event loop, as the application's does.
    bool endsTheEventLoop = false;
    std::vector<int> exits;
    std::size_t meetingsAtExit = 0;
    std::size_t meetingsAtStart = 0;
};

TEST_F(AppDelegateTest, TheMainWindowIsShownCentredAndTheModelStarted) {
    auto& shell = makeDelegate();
    ASSERT_TRUE(shell.launch({}));
    QQuickWindow* window = shell.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->title(), "Quorvel");
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->minimumSize(), QSize(960, 600));
    // As large as the screen allows, up to its own size.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->size(), QSize(1320, 840).boundedTo(available.size()).expandedTo(QSize(960, 600)));
    // Within the rounding of a rectangle's integer centre.
    EXPECT_LE((window->geometry().center() - available.center()).manhattanLength(), 4);
    EXPECT_TRUE(model->hasStarted());
    EXPECT_TRUE(exits.empty());
}

TEST_F(AppDelegateTest, TheKeysOpenTheSettingsAndQuitFromEitherWindow) {
    for (const bool fromSettings : {false, true}) {
        exits.clear();
        auto& shell = makeDelegate();
        ASSERT_TRUE(shell.launch({}));
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
        QTest::keyClick(shell.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_NE(shell.settingsWindow(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.settingsWindow()));
        EXPECT_TRUE(exits.empty());

        // Asked again, the same window comes forward.
        QQuickWindow* settings = shell.settingsWindow();
        shell.openSettings();
        EXPECT_EQ(shell.settingsWindow(), settings);

        if (!fromSettings) {
            shell.showMainWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
        }
        QTest::keyClick(fromSettings ? settings : shell.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(exits, std::vector<int>{0}) << fromSettings;
    }
}

// Each window opens with a control focused, so that a screen reader says more than the window's title: the
// main window its first control, the settings window the tab shown, again when it is opened once more.
TEST_F(AppDelegateTest, EachWindowOpensWithAControlFocused) {
    const auto focusedControl = [](QQuickWindow* window) -> QQuickItem* {
        QQuickItem* focused = window->activeFocusItem();
        return focused && focused->isVisible() && focused->property("activeFocusOnTab").toBool() ? focused : nullptr;
    };
    auto& shell = makeDelegate();
    ASSERT_TRUE(shell.launch({}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedControl(shell.mainWindow()) != nullptr; }, 5000));
    for (const int pane : {0, 1}) {
        shell.openSettings();
        QQuickWindow* settings = shell.settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedControl(settings) != nullptr; }, 5000)) << pane;
        EXPECT_EQ(focusedControl(settings)->objectName(), pane == 0 ? "generalTab" : "speechTab");
        // Shown again on another pane, with the focus lost meanwhile.
        QTest::keyClick(settings, Qt::Key_Tab, Qt::ControlModifier);
        settings->contentItem()->forceActiveFocus();
        settings->close();
        QTest::qWait(20);
    }
}

// The window's height follows each pane chosen; its place on the screen stays where it was opened.
TEST_F(AppDelegateTest, TheSettingsWindowKeepsItsPlaceAsItsHeightFollowsThePane) {
    auto& shell = makeDelegate();
    ASSERT_TRUE(shell.launch({}));
    shell.openSettings();
    QQuickWindow* settings = shell.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    QQuickItem* view = nullptr;
    std::vector<QQuickItem*> items{settings->contentItem()};
    while (!items.empty() && view == nullptr) {
        QQuickItem* item = items.back();
        items.pop_back();
        if (item->property("paneCount").isValid()) view = item;
        for (auto* child : item->childItems()) items.push_back(child);
    }
    ASSERT_NE(view, nullptr);
    const QPoint opened = settings->position();
    const QPoint frame = settings->framePosition();
    std::vector<int> heights{settings->height()};
    for (const int pane : {4, 1, 3, 0}) {
        view->setProperty("currentIndex", pane);
        QTest::qWait(50);
        heights.push_back(settings->height());
        EXPECT_EQ(settings->position(), opened) << pane;
        EXPECT_EQ(settings->framePosition(), frame) << pane;
    }
    EXPECT_NE(std::set<int>(heights.begin(), heights.end()).size(), 1U);
}

TEST_F(AppDelegateTest, ClosingTheLastWindowQuitsOnlyAnAttendedIdleRun) {
    struct Case {
        LaunchMode mode;
        bool quits;
    };
    for (const Case& test : {Case{ordinaryRun, true}, Case{unattendedRun, false}}) {
        exits.clear();
        auto& shell = makeDelegate(test.mode);
        ASSERT_TRUE(shell.launch({}));
        EXPECT_EQ(shell.mainWindow()->isVisible(), !test.mode.isUnattended);
        shell.openSettings();
        shell.mainWindow()->close();
        QTest::qWait(20);
        // The settings window is still open.
        EXPECT_TRUE(exits.empty());
        shell.settingsWindow()->close();
        QTest::qWait(20);
        EXPECT_EQ(exits, test.quits ? std::vector<int>{0} : std::vector<int>{}) << test.mode.isUnattended;
    }
}

TEST_F(AppDelegateTest, FilesGivenAtLaunchAreImported) {
    auto& shell = makeDelegate();
    const auto copy = root.path() / "files" / "Standup.m4a";
    std::filesystem::copy_file(sample(), copy);
    ASSERT_TRUE(shell.launch({copy}));
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; }));
    EXPECT_EQ(model->meetings()[0].title, "Standup");
    EXPECT_FALSE(model->alert().has_value());
}

TEST_F(AppDelegateTest, AnUnsupportedFileAtLaunchAlerts) {
    auto& shell = makeDelegate();
    const auto notes = root.path() / "files" / "notes.txt";
    std::ofstream(notes) << "not audio";
    ASSERT_TRUE(shell.launch({notes}));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, AppModel::cannotDropTitle);
    EXPECT_TRUE(model->meetings().empty());
}

TEST_F(AppDelegateTest, FilesFromASecondInstanceAreImportedAndTheWindowComesBack) {
    auto& shell = makeDelegate();
    EXPECT_TRUE(handOverToTheHiddenWindow(shell, {sample()}));
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; }));
    EXPECT_EQ(model->meetings()[0].title, "SampleMeeting");
    EXPECT_TRUE(shell.mainWindow()->isVisible());
    EXPECT_TRUE(exits.empty());
}

// Started again without files, as from the desktop's menu: the hidden window comes forward and takes focus.
TEST_F(AppDelegateTest, ASecondInstanceWithoutFilesBringsTheWindowForward) {
    auto& shell = makeDelegate();
    EXPECT_TRUE(handOverToTheHiddenWindow(shell, {}));
    EXPECT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(AppDelegateTest, OpenedFilesLeaveOurOptionsOut) {
    using Words = std::vector<std::string>;
    using Files = std::vector<std::filesystem::path>;
    struct Case {
        Words arguments;
        Files files;
    };
    const auto here = std::filesystem::current_path();
    const Case cases[] = {
        {{}, {}},
        {{"/a/one.m4a", "two.mp4"}, {"/a/one.m4a", here / "two.mp4"}},
        {{"--self-test", "--sample", "/s.m4a", "--self-test-report", "/r.json"}, {}},
        {{"-uiTesting", "/a.m4a"}, {"/a.m4a"}},
        // After "--" every name is a file.
        {{"--", "--self-test", "-a.m4a", "--", ""}, {here / "--self-test", here / "-a.m4a", here / "--"}},
        // As an option's value, "--" ends nothing.
        {{"--sample", "--", "/b.m4a"}, {"/b.m4a"}},
        // An option's value is taken even when it looks like a file to open; a trailing option has none.
        {{"--sample", "--self-test", "/b.m4a", "--sample"}, {"/b.m4a"}},
        {{"--self-test-report", "--sample", "x.m4a"}, {here / "x.m4a"}},
        // An empty name names no file (it would be made the current folder).
        {{"", "/c.m4a", ""}, {"/c.m4a"}},
        {{"--sample", "", ""}, {}},
        // A name is its bytes, UTF-8 or not.
        {{"/a/Besprechung \xE4 Mai.wav"}, {"/a/Besprechung \xE4 Mai.wav"}},
    };
    const auto joined = [](const Words& words) {
        std::string text;
        for (const auto& word : words) text += word + " ";
        return text;
    };
    for (const auto& test : cases)
        EXPECT_EQ(AppDelegate::openedFiles(CommandLine(test.arguments)), test.files) << joined(test.arguments);

    // Names that begin with "-" and are neither our options nor existing files.
    for (const Words& arguments : {Words{"--unknown"}, Words{"/a.m4a", "-no-such-file.m4a"}, Words{"--self-test=1"},
                                   Words{"-UITesting"}, Words{"--sample", "--", "-b.m4a"}})
        EXPECT_THROW(AppDelegate::openedFiles(CommandLine(arguments)), UsageError) << joined(arguments);
}

TEST_F(AppDelegateTest, AFailedSelfTestExitsWithOne) {
    auto& shell = makeDelegate(selfTestRun);
    ASSERT_TRUE(shell.launch({}));
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_FALSE(shell.mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, TheTrayNeedsTheRecordersRequestAndATray) {
    for (const bool available : {true, false}) {
        auto& shell = makeDelegate(ordinaryRun, available);
        EXPECT_FALSE(shell.tray().isShown());
        recorder().setShowsMenuBarItem(true);
        EXPECT_EQ(shell.tray().isShown(), available);
        EXPECT_EQ(shell.tray().icon().toolTip(), "0:00");
        EXPECT_FALSE(shell.tray().icon().icon().isNull());

        // "Hide" clears the recorder's request.
        EXPECT_EQ(shell.tray().hideAction().text(), "Hide");
        shell.tray().hideAction().trigger();
        EXPECT_FALSE(recorder().showsMenuBarItem());
        EXPECT_FALSE(shell.tray().isShown());
    }
}

// Once the window is closed the icon is the one sign that the microphone is on: it stays while the
// recording runs or is paused.
TEST_F(AppDelegateTest, TheTrayIconCannotBeHiddenWhileTheMicrophoneIsOn) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto& shell = makeDelegate(ordinaryRun, true, server.address());
    ASSERT_TRUE(shell.launch({}));
    record();
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "recording");
        if (paused) recorder().pause();
        EXPECT_FALSE(shell.tray().hideAction().isEnabled());
        shell.tray().hideAction().trigger();
        EXPECT_TRUE(recorder().showsMenuBarItem());
        EXPECT_TRUE(shell.tray().isShown());
    }
    recorder().stop();
    EXPECT_TRUE(shell.tray().hideAction().isEnabled());
}

// Both the tray's menu entry and the recording window's button bring the closed window back.
TEST_F(AppDelegateTest, ShowQuorvelBringsTheClosedMainWindowBack) {
    const std::vector<std::pair<const char*, std::function<void(AppDelegate&)>>> requests{
        {"tray menu", [](AppDelegate& shell) { shell.tray().showMainWindowAction().trigger(); }},
        {"recording window", [](AppDelegate&) { WindowActions::shared().showMainWindow(); }},
    };
    for (const auto& [from, request] : requests) {
        SCOPED_TRACE(from);
        auto& shell = makeDelegate(unattendedRun);
        ASSERT_TRUE(shell.launch({}));
        ASSERT_FALSE(shell.mainWindow()->isVisible());
        EXPECT_EQ(shell.tray().showMainWindowAction().text(), "Show Quorvel");
        request(shell);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shell.mainWindow()));
    }
}

TEST_F(AppDelegateTest, TheRecordingWindowOpensBesideTheIconAndGoesWithIt) {
    auto& shell = makeDelegate();
    ASSERT_TRUE(shell.launch({}));
    recorder().setShowsMenuBarItem(true);
    const QRect icon(200, 0, 24, 24);
    shell.toggleRecordingMenu(icon);
    QQuickWindow* window = shell.recordingMenuWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->width(), 300);
    EXPECT_EQ(window->y(), icon.bottom() + 1);
    EXPECT_LE(std::abs(window->geometry().center().x() - icon.center().x()), 1);

    shell.toggleRecordingMenu(icon);
    EXPECT_FALSE(window->isVisible());
    shell.toggleRecordingMenu(icon);
    recorder().setShowsMenuBarItem(false);
    EXPECT_FALSE(window->isVisible());
}

// Quitting follows the recorder: a running or paused recording is saved first, any other state quits at
// once. The states a recorder only passes through are caught as it enters them.
TEST_F(AppDelegateTest, QuitFollowsTheRecordersState) {
    REQUIRE_SOUND_SERVER();
    struct Case {
        State state;
        bool savesFirst;
    };
    const Case cases[] = {{State::idle, false},
                          {State::starting, false},
                          {State::recording, true},
                          {State::paused, true},
                          {State::saving, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.state));
        PrivateSoundServer server;
        exits.clear();
        auto& shell = makeDelegate(ordinaryRun, true, server.address());
        ASSERT_TRUE(shell.launch({}));
        std::optional<State> stateAtQuit;
        auto quitOnEntering = QObject::connect(&recorder(), &RecordingController::stateChanged, [&] {
            if (recorder().state() == test.state && (test.state == State::starting || test.state == State::saving) &&
                !stateAtQuit) {
                stateAtQuit = recorder().state();
                shell.quit();
            }
        });
        if (test.state != State::idle) record();
        if (test.state == State::paused) recorder().pause();
        if (test.state == State::saving) recorder().stop();
        if (!stateAtQuit) {
            stateAtQuit = recorder().state();
            shell.quit();
        }
        QObject::disconnect(quitOnEntering);
        EXPECT_EQ(stateAtQuit, test.state);
        ASSERT_EQ(exits, std::vector<int>{0});
        // A saved recording is in the library before the process would end.
        EXPECT_EQ(meetingsAtExit - meetingsAtStart, test.savesFirst ? 1u : 0u);
        if (test.savesFirst) {
            EXPECT_EQ(recorder().state(), State::idle);
        }
        // Asked again while quitting: nothing more happens.
        shell.quit();
        EXPECT_EQ(exits.size(), 1u);
    }
}

// Quitting while the recording is being saved, with the application's own event loop and its real end:
// the window goes on showing "Saving…" (its events are handled) until the meeting is in the library, and
// only then does the loop end.
TEST_F(AppDelegateTest, AQuitDuringTheSaveWaitsForItWithTheWindowLive) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto& shell = makeDelegate(ordinaryRun, true, server.address());
    endsTheEventLoop = true;
    ASSERT_TRUE(shell.launch({}));
    record();
    QTest::qWait(1500);

    bool quitAsked = false, handledWhileSaving = false, savingShown = false;
    auto quitOnSaving = QObject::connect(&recorder(), &RecordingController::stateChanged, [&] {
        if (recorder().state() != State::saving || quitAsked) return;
        quitAsked = true;
        shell.quit();
        // Handled only if the window's events still run during the save.
        QTimer::singleShot(0, [&] {
            handledWhileSaving = recorder().state() == State::saving;
            QQuickItem* saving = shell.mainWindow()->findChild<QQuickItem*>("savingRow");
            savingShown = saving != nullptr && saving->isVisible();
        });
    });
    QTimer::singleShot(0, &recorder(), &RecordingController::stop);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    limit.start(60000);
    const int status = QCoreApplication::exec();
    QObject::disconnect(quitOnSaving);

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quitAsked);
    EXPECT_TRUE(handledWhileSaving);
    EXPECT_TRUE(savingShown);
    ASSERT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(meetingsAtExit - meetingsAtStart, 1u);
    EXPECT_EQ(recorder().state(), State::idle);
}

TEST_F(AppDelegateTest, ClosingTheWindowDuringARecordingKeepsTheApplicationAndTheSessionsEndSaves) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto& shell = makeDelegate(ordinaryRun, true, server.address());
    ASSERT_TRUE(shell.launch({}));
    record();
    EXPECT_TRUE(shell.tray().isShown());
    shell.mainWindow()->close();
    QTest::qWait(20);
    EXPECT_FALSE(shell.mainWindow()->isVisible());
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(recorder().state(), State::recording);

    // Once it is saved the window comes back with the new meeting, so the application can be reached.
    recorder().stop();
    EXPECT_FALSE(shell.tray().isShown());
    EXPECT_TRUE(shell.mainWindow()->isVisible());
    ASSERT_EQ(model->meetings().size(), 1u);
    EXPECT_EQ(model->selectedMeetingID(), model->meetings()[0].id);
    EXPECT_TRUE(exits.empty());

    shell.saveRecording();  // nothing to save
    EXPECT_EQ(model->meetings().size(), 1u);

    // The session's end saves a paused recording and leaves the quitting to the session.
    record();
    recorder().pause();
    shell.saveRecording();
    EXPECT_EQ(recorder().state(), State::idle);
    EXPECT_EQ(model->store().allMeetings().size(), 2u);
    EXPECT_TRUE(exits.empty());
}

// Neither a sound server that hangs (stopped, or stuck on a device) nor a disk whose every sync takes a
// second ever holds the event loop: saving the running recording (which opens the saved meeting), opening
// another meeting, Play and the quit each leave it answering within 300 ms, well above a loaded
// machine's scheduling and well below one sync, and the GUI thread makes no sync at all; the player waits
// for its sound output, and the quit is over, model and all, within a few seconds of the disk coming
// back. Without windows, so that only the model's own work counts.
TEST_F(AppDelegateTest, AHungSoundServerNeverHoldsTheEventLoop) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto& shell = makeDelegate(ordinaryRun, true, server.address(), true);
    const Meeting earlier = addMeeting("Earlier", Date(1709651040));
    const std::size_t stored = model->store().allMeetings().size();
    ASSERT_TRUE(testing::MediaSamples::write(library() / earlier.audioFile, {.seconds = 5, .sampleRate = 48000}));
    record();
    server.freeze();

    auto disk = std::make_unique<SlowDisk>();
    EventLoopWatch watch;
    const struct {
        const char* name;
        std::function<void()> work;
    } steps[] = {{"stop", [&] { recorder().stop(); }},
                 {"opening a meeting", [&] { model->open(earlier.id, std::nullopt, false); }},
                 {"play", [&] { model->player()->play(); }},
                 {"quit", [&] { shell.quit(); }}};
    for (const auto& step : steps) {
        const qint64 longest = watch.during(step.work);
        EXPECT_LT(longest, 300) << step.name;
        EXPECT_EQ(disk->mainThreadSyncs(), 0) << step.name;
        RecordProperty(std::string("longest silence during ") + step.name + " (ms)", int(longest));
    }
    disk.reset();
    EXPECT_EQ(model->store().allMeetings().size(), stored + 1) << "the recording was saved";
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_FALSE(model->player()->isReady());
    ASSERT_EQ(exits, std::vector<int>{0});

    QElapsedTimer ending;
    ending.start();
    delegate.reset();
    model.reset();
    EXPECT_LT(ending.elapsed(), 3000) << "the quit's end";
    RecordProperty("quit's end (ms)", int(ending.elapsed()));
}

// Quitting while recording, on a disk whose every sync takes a second: the recording is in the library
// and the library's writes on the disk before the program would end, while the event loop answers within
// 300 ms throughout and the GUI thread makes no sync.
TEST_F(AppDelegateTest, AQuitWhileRecordingOnASlowDiskKeepsTheWindowAnswering) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto& shell = makeDelegate(ordinaryRun, true, server.address());
    record();

    SlowDisk disk;
    EventLoopWatch watch;
    qint64 quitTook = 0;
    const qint64 longest = watch.during([&] {
        QElapsedTimer quitting;
        quitting.start();
        shell.quit();
        quitTook = quitting.elapsed();
    });
    EXPECT_LT(longest, 300);
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    ASSERT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(meetingsAtExit - meetingsAtStart, 1u) << "the recording was saved first";
    RecordProperty("longest silence during the quit (ms)", int(longest));
    RecordProperty("quit while recording (ms)", int(quitTook));
}

}  // namespace
}  // namespace quorvel
