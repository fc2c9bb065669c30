/*
 * Checks the recording controls at two levels: the wording as static functions of a recorder
 * state, and the QML toolbar and tray menu as they follow a real recorder. The fixture starts a
 * private sound server, hands its address to the services and builds the model from them, so a
 * scene made afterwards records from that server. The scene tests click an item, wait until the
 * recorder reaches the expected state, let the scene settle and then read the items. Both
 * containers watch one recorder, so what is done in one must show in the other.
 */
#include <algorithm>
#include <cstdlib>
#include <map>

#include <QQuickItem>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/RecordingIndicatorModel.hpp"
#include "Quorvel/views/WindowActions.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using State = RecordingController::State;
using Model = RecordingIndicatorModel;
using testing::PrivateSoundServer;
using testing::QmlScene;

// The functions take the state as an argument, so the whole table runs without a recorder, a sound
// server or a window.
TEST(RecordingControlTexts, EveryStateHasItsFormWordsAndSymbols) {
    struct Case {
        State state;
        const char* form;
        const char* word;
        const char* menuWord;
        const char* pauseSymbol;
        const char* pauseHelp;
    };
    // The form tells apart what the toolbar lays out, while the words change for the paused state
    // alone. Recording and paused share the form "indicator", so a failure traced as "indicator"
    // can come from either row.
    for (const Case c : {Case{State::idle, "record", "REC", "Recording", "pause.fill", "Pause"},
                         {State::starting, "starting", "REC", "Recording", "pause.fill", "Pause"},
                         {State::recording, "indicator", "REC", "Recording", "pause.fill", "Pause"},
                         {State::paused, "indicator", "Paused", "Paused", "play.fill", "Resume"},
                         {State::saving, "saving", "REC", "Recording", "pause.fill", "Pause"}}) {
        SCOPED_TRACE(c.form);
        // Comparing as std::string lets GoogleTest print readable text when a case fails.
        EXPECT_EQ(Model::toolbarForm(c.state).toStdString(), c.form);
        EXPECT_EQ(Model::stateWord(c.state).toStdString(), c.word);
        EXPECT_EQ(Model::menuStateWord(c.state).toStdString(), c.menuWord);
        EXPECT_EQ(Model::pauseSymbol(c.state).toStdString(), c.pauseSymbol);
        EXPECT_EQ(Model::pauseHelp(c.state).toStdString(), c.pauseHelp);
    }
    EXPECT_EQ(Model::sourceSymbol(true).toStdString(), "speaker.wave.2.fill");
    EXPECT_EQ(Model::sourceHelp(true).toStdString(), "Recording your microphone and the computer's audio");
    EXPECT_EQ(Model::sourceLine(true).toStdString(), "Microphone + computer audio · saved on this computer");
    EXPECT_EQ(Model::sourceSymbol(false).toStdString(), "mic.fill");
    EXPECT_EQ(Model::sourceHelp(false).toStdString(), "Recording your microphone");
    EXPECT_EQ(Model::sourceLine(false).toStdString(), "Microphone · saved on this computer");
    EXPECT_EQ(Model::recordHelp().toStdString(),
              "Record a meeting: your microphone plus audio from calls (Ctrl+Shift+R)");
    // The meter level is the louder of the two sources: 0.2 and 0.7 give 0.7. Exact equality is
    // fine because one of the inputs comes back unchanged.
    EXPECT_EQ(Model::meterLevel(0.2f, 0.7f), 0.7f);
    // The clock cuts fractions off and does not round: 59.99 stays at 0:59. An hours part appears
    // when needed, with padded minutes: 3725.9 is 3600 + 2 × 60 + 5.9, so 1:02:05.
    EXPECT_EQ(ViewFormat::clock(59.99).toStdString(), "0:59");
    EXPECT_EQ(ViewFormat::clock(3725.9).toStdString(), "1:02:05");
}

// Grants access at once, so that starting a recording does not depend on the permission of the
// machine that runs the test.
class AllowedMicrophone final : public MicrophonePermission {
public:
    Status status() const override { return Status::authorized; }
    bool request() override { return true; }
};

// The toolbar slot and the tray window side by side, over a recorder on a sound server of the test's own
// whose microphone is a silent source, so that the speakers can be taken away on their own.
class RecordingControlsTest : public testing::AppModelTest {
protected:
    static constexpr const char* scene = R"(
        import QtQuick
        import Quorvel
        Window {
            width: 640; height: 300; color: Theme.windowBackground
            RecordingToolbar { objectName: "toolbar"; x: 12; y: 16 }
            RecordingMenu { objectName: "menu"; x: 330; y: 16 }
        }
    )";

    void SetUp() override {
        REQUIRE_SOUND_SERVER();
        // The server has to exist before the model is made, because its address goes into the
        // services. The name vsink is used again by the tests, to play a tone into it and to
        // remove it during a recording.
        server = std::make_unique<PrivateSoundServer>(std::vector<std::string>{
            "module-null-sink sink_name=vsink rate=48000 channels=2", "module-null-source source_name=vmic"});
        auto services = this->services();
        services.recording.server = server->address();
        services.microphone = std::make_shared<AllowedMicrophone>();
        make(std::move(services));
    }

    // The item of the full indicator in the toolbar, or of the compact one in the tray window.
    static QQuickItem* in(const QmlScene& view, const char* container, const char* objectName) {
        // Both containers hold items with the same object names, so a plain find could return the
        // wrong one. Each candidate's parents are followed upwards until one has the container's
        // name; null means that no candidate lies inside it.
        for (QQuickItem* item : view.findAll(objectName)) {
            for (QQuickItem* parent = item; parent; parent = parent->parentItem())
                if (parent->objectName() == container) return item;
        }
        return nullptr;
    }
    // An absent item counts as not shown. isVisible() is false as well when a parent is hidden.
    static bool shows(const QQuickItem* item) { return item && item->isVisible(); }
    static QString text(const QQuickItem* item, const char* property = "text") {
        // A missing item gives a text that matches no expected one, so the comparison fails with a
        // message where a null pointer would crash.
        return item ? item->property(property).toString() : QStringLiteral("<missing>");
    }

    // Empty until SetUp fills it; the recorder connects to this server for the rest of the test.
    std::unique_ptr<PrivateSoundServer> server;
};

// Follows one recording through starting, recording, paused, recording again, saving and idle, and
// ends with the saved meeting in the library.
TEST_F(RecordingControlsTest, TheControlsFollowTheRecorderFromRecordToSaved) {
    QmlScene view(scene, model.get());
    RecordingController& recorder = *model->recorder();
    QQuickItem* record = view.find("recordButton");
    ASSERT_TRUE(shows(record));
    EXPECT_EQ(text(record, "helpText"), Model::recordHelp());
    // Null, not just hidden: while idle the toolbar has no indicator in its tree.
    EXPECT_EQ(in(view, "toolbar", "pauseButton"), nullptr);

    // What the toolbar shows in each state, taken as the state changes.
    std::map<State, std::vector<std::string>> shown;
    // Qt runs slots in the order they were connected, so what the scene had connected while
    // loading has run before this one looks. Short states such as starting and saving are caught
    // here, where polling could miss them.
    QObject::connect(&recorder, &RecordingController::stateChanged, [&] {
        for (const char* name : {"recordButton", "startingSpinner", "toolbarIndicator", "savingRow"}) {
            QQuickItem* item = view.find(name);
            // Each visible form is appended, so a list with one name proves that no other form was
            // on show at the same time. The width check leaves out items collapsed to nothing.
            if (item && item->isVisible() && item->width() > 0) shown[recorder.state()].push_back(name);
        }
    });
    view.click(record);
    ASSERT_TRUE(waitFor([&] { return recorder.state() == State::recording; }));
    // A tone from the speakers while the microphone stays silent: the meter shows the louder source.
    const auto tone = root.path() / "tone.wav";
    // The tone lasts 4 seconds, which leaves time for the recorder to pass one second while it
    // still sounds. The assertion also stops the test when sox cannot be run.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + tone.string() + "' synth 4 sine 440 vol 0.8").c_str()), 0);
    PrivateSoundServer::Player speakers(*server, tone.string(), "vsink");
    speakers.start();
    // Waiting for a full second takes the timer off 0:00, so the timer check below cannot pass on
    // its starting text.
    ASSERT_TRUE(waitFor([&] { return recorder.systemLevel() > 0.2f && recorder.elapsed() >= 1; }));
    view.settle();
    QQuickItem* meter = in(view, "toolbar", "recordingMeter");
    // With a silent microphone the larger value comes from the speakers; a meter tied to the
    // microphone alone would fail here.
    EXPECT_EQ(meter->property("level").toFloat(), std::max(recorder.micLevel(), recorder.systemLevel()));
    EXPECT_EQ(in(view, "menu", "recordingMeter")->property("level").toFloat(), meter->property("level").toFloat());
    // The dot pulses while recording.
    QQuickItem* dot = in(view, "toolbar", "recordingDot");
    // The pulse can be at any point of its cycle, so the test waits for one dip below 0.9.
    EXPECT_TRUE(waitFor([&] { return dot->property("opacity").toDouble() < 0.9; }));
    EXPECT_EQ(shown[State::starting], std::vector<std::string>{"startingSpinner"});
    EXPECT_EQ(text(view.find("startingSpinner"), "helpText").toStdString(), "Starting…");
    // Read before the pause and resume below, since a later change back to recording would append
    // the name again.
    EXPECT_EQ(shown[State::recording], std::vector<std::string>{"toolbarIndicator"});

    for (const char* container : {"toolbar", "menu"}) {
        SCOPED_TRACE(container);
        EXPECT_EQ(text(in(view, container, "recordingStateWord")).toStdString(), "REC");
        EXPECT_EQ(text(in(view, container, "recordingTimer")), ViewFormat::clock(recorder.elapsed()));
        EXPECT_EQ(text(in(view, container, "pauseButton"), "helpText").toStdString(), "Pause");
        EXPECT_EQ(text(in(view, container, "stopButton"), "helpText").toStdString(), "Stop and save");
    }
    // The computer's audio is recorded as the setting asks; the compact form leaves out the source.
    EXPECT_TRUE(recorder.capturesSystemAudio());
    EXPECT_TRUE(shows(in(view, "toolbar", "recordingSource")));
    EXPECT_EQ(text(in(view, "toolbar", "recordingSource"), "name").toStdString(), "speaker.wave.2.fill");
    // Passes whether the compact form hides the source item or does not create it.
    EXPECT_FALSE(shows(in(view, "menu", "recordingSource")));
    EXPECT_EQ(text(view.find("menuStateWord")).toStdString(), "Recording");
    EXPECT_EQ(text(view.find("menuSourceLine")), Model::sourceLine(true));
    view.saveScreenshot("recording-indicator-recording");

    view.click(in(view, "toolbar", "pauseButton"));
    // Pausing takes effect within the click, so the state is checked without a wait, unlike
    // starting and stopping.
    ASSERT_EQ(recorder.state(), State::paused);
    // The pulse must stop at full opacity. A half-faded dot would also mix with the background and
    // spoil the pixel check that follows.
    EXPECT_EQ(dot->property("opacity").toDouble(), 1.0);
    const QImage paused = view.grab();
    const QPointF centre = dot->mapToScene(QPointF(5, 5));
    // Scene coordinates are logical, the image is in device pixels: at a ratio of 2, a centre at
    // (30, 24) is read at pixel (60, 48).
    const QColor dotColour = paused.pixelColor(centre.toPoint() * view.window().devicePixelRatio());
    EXPECT_NEAR(dotColour.redF(), dotColour.blueF(), 0.05);  // grey, not red
    for (const char* container : {"toolbar", "menu"}) {
        SCOPED_TRACE(container);
        EXPECT_EQ(text(in(view, container, "recordingStateWord")).toStdString(), "Paused");
        EXPECT_EQ(text(in(view, container, "pauseButton"), "helpText").toStdString(), "Resume");
        // Both meters drop to exactly zero while paused, even if the sources still deliver sound.
        EXPECT_EQ(in(view, container, "recordingMeter")->property("level").toFloat(), 0.0f);
    }
    EXPECT_EQ(text(view.find("menuStateWord")).toStdString(), "Paused");
    view.saveScreenshot("recording-indicator-paused");
    // The menu window's button resumes as well.
    view.click(in(view, "menu", "pauseButton"));
    EXPECT_EQ(recorder.state(), State::recording);
    EXPECT_EQ(text(in(view, "toolbar", "pauseButton"), "helpText").toStdString(), "Pause");

    view.click(in(view, "toolbar", "stopButton"));
    // Stopping passes through saving before it reaches idle, so the end has to be waited for.
    ASSERT_TRUE(waitFor([&] { return recorder.state() == State::idle; }));
    view.settle();
    EXPECT_EQ(shown[State::saving], std::vector<std::string>{"savingRow"});
    EXPECT_EQ(shown[State::idle], std::vector<std::string>{"recordButton"});
    EXPECT_TRUE(shows(view.find("recordButton")));
    // The meeting may reach the library later than the recorder becomes idle, hence a wait of its
    // own.
    ASSERT_TRUE(waitFor([&] { return !model->meetings().empty(); }));
    EXPECT_EQ(model->meetings().front().source, MeetingSource::recorded);
}

// Removes the speakers during a recording, which raises a notice, and checks where that notice
// shows, what leaves it standing and what clears it.
TEST_F(RecordingControlsTest, TheNoticeOpensOnlyInTheFullIndicatorAndClosingItClearsIt) {
    QmlScene view(scene, model.get());
    RecordingController& recorder = *model->recorder();
    view.click(view.find("recordButton"));
    ASSERT_TRUE(waitFor([&] { return recorder.state() == State::recording; }));
    view.settle();
    ASSERT_TRUE(recorder.capturesSystemAudio());
    EXPECT_EQ(view.find("noticeText"), nullptr);

    // The speakers go away in the middle of the recording.
    ASSERT_TRUE(server->remove("vsink"));
    ASSERT_TRUE(waitFor([&] { return !recorder.notice().isEmpty(); }));
    view.settle();
    EXPECT_EQ(recorder.notice(), RecordingController::systemAudioStoppedNotice);
    EXPECT_FALSE(recorder.capturesSystemAudio());
    // Counted over the whole scene, popups included, because the popover's text need not lie among
    // the toolbar's own items.
    const auto notices = view.findAll("noticeText");
    ASSERT_EQ(notices.size(), 1);  // the tray window's compact indicator presents none
    EXPECT_TRUE(shows(notices[0]));
    EXPECT_EQ(text(notices[0]), RecordingController::systemAudioStoppedNotice);
    EXPECT_TRUE(shows(view.find("openPrivacySettingsButton")));
    EXPECT_EQ(text(in(view, "toolbar", "recordingSource"), "name").toStdString(), "mic.fill");
    EXPECT_EQ(text(view.find("menuSourceLine")), Model::sourceLine(false));
    view.saveScreenshot("recording-notice");

    // "Open Privacy Settings" leaves the notice; a click outside closes the popover and clears it.
    view.click(view.find("openPrivacySettingsButton"));
    EXPECT_EQ(recorder.notice(), RecordingController::systemAudioStoppedNotice);
    // The point (600, 280) is near the bottom right corner of the 640 by 300 window, away from the
    // popover. It is sent to the window directly because no item is meant to be hit.
    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 280));
    view.settle();
    EXPECT_TRUE(recorder.notice().isEmpty());
    EXPECT_FALSE(shows(view.find("noticeText")));
    EXPECT_EQ(recorder.state(), State::recording);
    // Ends the recording, which is still running after the notice has been closed.
    model->recorder()->stop();
}

TEST_F(RecordingControlsTest, ShowQuorvelAsksForTheMainWindow) {
    QmlScene view(scene, model.get());
    int requests = 0;
    const auto connection =
        QObject::connect(&WindowActions::shared(), &WindowActions::mainWindowRequested, [&] { ++requests; });
    view.click(view.find("showQuorvelButton"));
    // The lambda refers to the local counter, so the connection to the shared object must end
    // before this function returns.
    QObject::disconnect(connection);
    EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace quorvel
