/*
 * Tests the commands behind the application's menus, first as calls on the command object and then
 * through the QML menu bar. The fixture joins the commands to a model holding one meeting, and the
 * tests change the selection, the player or the recorder and read back titles, enabled states and
 * side effects. Recording and the sample import begin after the command returns, so their results
 * are waited for. The menu tests send real key presses to the window, which also shows who gets a
 * key when a text field and a shortcut both want it.
 */
#include "Quorvel/views/AppCommands.hpp"

#include <QKeySequence>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "QmlScene.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TestServices.hpp"
#include "tests/Quorvel/app/AppModelFixture.hpp"

namespace quorvel {
namespace {

using State = RecordingController::State;

class AppCommandsTest : public testing::AppModelTest {
protected:
    // May run more than once in a test. SetUp builds with the default services, and a test that
    // needs others builds again, since they are handed over when the model is made. The commands
    // are attached after that, so that they point at the new model and not the one it replaced.
    void build(AppModel::Services services) {
        make(std::move(services));
        commands.setApp(model.get());
        meeting = addMeeting("Roadmap review", Date(1743422400), MeetingSource::recorded, true);
        model->reloadLibrary();
    }
    void SetUp() override { build(services()); }

    AppCommands commands;
    Meeting meeting;
};

TEST_F(AppCommandsTest, SelectionEnablesExportAndReminders) {
    // The spy is in place before the selection changes. The test asks for at least one signal, not
    // an exact number, as a single selection may touch more than one thing the commands report.
    QSignalSpy changes(&commands, &AppCommands::changed);
    EXPECT_FALSE(commands.hasSelection());
    commands.exportMeetingNote();
    commands.addToReminders();
    EXPECT_TRUE(desktop->saveRequests.empty()) << "nothing selected: nothing to export";

    model->setSelectedMeetingID(meeting.id);
    EXPECT_TRUE(commands.hasSelection());
    EXPECT_GE(changes.count(), 1);
    commands.exportMeetingNote();
    EXPECT_EQ(desktop->saveRequests.size(), 1u);

    model->setSelectedMeetingID(std::nullopt);
    EXPECT_FALSE(commands.hasSelection());
}

TEST_F(AppCommandsTest, PlayerCommandsFollowTheLoadedMeeting) {
    EXPECT_FALSE(commands.hasLoadedMeeting());
    EXPECT_EQ(commands.playTitle(), "Play");
    // Without a loaded meeting these commands must do nothing, and the empty player log shows that
    // no call got through to the player.
    commands.playPause();
    commands.forward15Seconds();
    EXPECT_TRUE(playerLog->empty());

    model->open(meeting.id);
    ASSERT_TRUE(commands.hasLoadedMeeting());
    commands.playPause();
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(commands.playTitle(), "Pause");
    commands.playPause();
    EXPECT_FALSE(model->player()->isPlaying());
    EXPECT_EQ(commands.playTitle(), "Play");
}

TEST_F(AppCommandsTest, SkippingSeeksWithinTheMeetingWithoutPlaying) {
    model->open(meeting.id);
    PlaybackController& player = *model->player();
    struct Case {
        double from;
        bool forward;
        double to;
    };
    // Skips move by 15 seconds and stop at the ends of the meeting. From 40 back gives 25 and from
    // 20 forward gives 35, while from 10 back gives 0 instead of -5, and from 5 seconds before the
    // end forward gives the end.
    const double end = meeting.duration;
    for (const auto& [from, forward, to] :
         std::vector<Case>{{10, false, 0}, {40, false, 25}, {20, true, 35}, {end - 5, true, end}}) {
        player.seek(from);
        // The seek that sets the starting point is logged too, so the log is cleared before the
        // command runs.
        playerLog->clear();
        if (forward)
            commands.forward15Seconds();
        else
            commands.back15Seconds();
        EXPECT_DOUBLE_EQ(player.currentTime(), to) << from;
        EXPECT_FALSE(player.isPlaying());
        // Comparing the whole log proves one seek and no call to play. The log holds whole
        // seconds, hence the cast.
        EXPECT_EQ(*playerLog, std::vector<std::string>{"seek " + std::to_string(static_cast<int>(to))});
    }
}

TEST_F(AppCommandsTest, AskSwitchesTheSidebarWhateverIsSelected) {
    // Starting from another sidebar entry makes the switch visible, and the selected meeting shows
    // that a selection does not hold it back.
    model->setSidebarSelection(SidebarItem::actionItems());
    model->setSelectedMeetingID(meeting.id);
    commands.askYourMeetings();
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::ask());
}

TEST_F(AppCommandsTest, FixedTitlesAndShortcuts) {
    EXPECT_EQ(commands.recordingTitle(), "New Recording");
    EXPECT_EQ(commands.pauseRecordingTitle(), "Pause Recording");
    EXPECT_FALSE(commands.isRecording());
    EXPECT_FALSE(commands.hasSample());
    const std::vector<std::pair<QString, QString>> shortcuts{
        {commands.recordingShortcut(), "Ctrl+Shift+R"},
        {commands.importShortcut(), "Ctrl+I"},
        {commands.exportShortcut(), "Ctrl+Shift+E"},
        {commands.playShortcut(), "Ctrl+Alt+P"},
        {commands.backShortcut(), "Ctrl+Left"},
        {commands.forwardShortcut(), "Ctrl+Right"},
        {commands.pauseRecordingShortcut(), "Ctrl+Shift+P"},
        {commands.askShortcut(), "Ctrl+K"},
        {commands.settingsShortcut(), "Ctrl+,"},
        {commands.quitShortcut(), "Ctrl+Q"},
    };
    for (const auto& [portable, shown] : shortcuts) {
        const QKeySequence sequence(portable);
        // A key sequence can hold several combinations separated by commas. A count of 1 matters
        // most for "Ctrl+,", where the comma is the key itself and must not be taken as a
        // separator.
        EXPECT_EQ(sequence.count(), 1) << portable.toStdString();
        EXPECT_EQ(sequence.toString(QKeySequence::NativeText), shown);
        EXPECT_EQ(AppCommands::nativeText(portable), shown);
    }
}

// The commands open no window and end no process themselves. They emit a signal, and whoever owns
// the window acts on it.
TEST_F(AppCommandsTest, SettingsAndQuitAreLeftToTheShell) {
    QSignalSpy settings(&commands, &AppCommands::settingsRequested);
    QSignalSpy quit(&commands, &AppCommands::quitRequested);
    commands.openSettings();
    commands.quit();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(AppCommandsTest, RecordingTitlesDuringARecording) {
    REQUIRE_SOUND_SERVER();
    testing::PrivateSoundServer server;
    auto services = this->services();
    // The capture session is pointed at the private server's address, so the recording runs
    // against that server and not the one of the desktop. The server is declared before the
    // services so that its address exists by then.
    services.recording = platform::AudioCaptureSession::Options{server.address(), {}};
    services.microphone = std::make_shared<SoundServerMicrophonePermission>();
    build(std::move(services));
    model->settings()->setRecordSystemAudio(false);

    commands.toggleRecording();
    EXPECT_EQ(model->recorder()->state(), State::idle) << "the toggle runs after the menu returns";
    ASSERT_TRUE(waitFor([&] { return model->recorder()->state() == State::recording; }));
    EXPECT_EQ(commands.recordingTitle(), "Stop Recording");
    EXPECT_EQ(commands.pauseRecordingTitle(), "Pause Recording");
    EXPECT_TRUE(commands.isRecording());

    // Pausing and resuming take effect before the call returns, so the state is checked without a
    // wait, unlike starting and stopping.
    commands.pauseResumeRecording();
    EXPECT_EQ(model->recorder()->state(), State::paused);
    EXPECT_EQ(commands.pauseRecordingTitle(), "Resume Recording");
    EXPECT_EQ(commands.recordingTitle(), "Stop Recording");
    commands.pauseResumeRecording();
    EXPECT_EQ(model->recorder()->state(), State::recording);

    commands.toggleRecording();
    ASSERT_TRUE(waitFor([&] { return model->recorder()->state() == State::idle; }));
    EXPECT_EQ(commands.recordingTitle(), "New Recording");
    EXPECT_FALSE(commands.isRecording());
    // With nothing being recorded, the pause command must leave the recorder idle and not start
    // one.
    commands.pauseResumeRecording();
    EXPECT_EQ(model->recorder()->state(), State::idle);
}

TEST_F(AppCommandsTest, SampleCommandOnlyWithASample) {
    auto services = this->services();
    // The sample is copied into the test's own folder, so the import works on a copy and leaves
    // the fixture alone.
    const auto sample = root.path() / "files" / "SampleMeeting.m4a";
    std::filesystem::copy_file(QUORVEL_FIXTURES "/SampleMeeting.m4a", sample);
    services.bundledSample = [sample] { return std::optional(sample); };
    build(std::move(services));
    EXPECT_TRUE(commands.hasSample());

    const auto before = model->meetings().size();
    commands.addSampleMeeting();
    EXPECT_EQ(model->meetings().size(), before) << "the import runs after the menu returns";
    EXPECT_TRUE(waitFor([&] { return model->meetings().size() == before + 1; }));
}

// The menus as the main window shows them, with a text field beside them.
const QByteArray menuScene = R"(
import QtQuick
import QtQuick.Controls
import Quorvel
ApplicationWindow {
    width: 640; height: 240
    menuBar: AppMenuBar { objectName: "bar" }
    TextField { objectName: "field"; y: 40; width: 400; text: "move by word here" }
}
)";

// Reads a menu through its properties and methods by name, since the tests hold it as a plain
// QObject. An item without text, such as a separator, or a missing one becomes a dash, so the
// expected lists can show where the groups are divided.
QStringList titles(QObject* menu) {
    QStringList result;
    const int count = QQmlProperty::read(menu, "count").toInt();
    for (int index = 0; index < count; ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        const QString text = item ? item->property("text").toString() : QString();
        result << (text.isEmpty() ? QStringLiteral("—") : text);
    }
    return result;
}

TEST_F(AppCommandsTest, MenuBarShowsTheCommandsInOrder) {
    testing::QmlScene scene(menuScene, model.get());
    QObject* bar = scene.find("bar");
    ASSERT_NE(bar, nullptr);
    QObject* file = bar->findChild<QObject*>("fileMenu");
    QObject* meetingMenu = bar->findChild<QObject*>("meetingMenu");
    ASSERT_TRUE(file && meetingMenu);
    // The ampersand marks the letter that opens the menu with Alt, so it belongs to the title.
    EXPECT_EQ(file->property("title").toString(), "&File");
    EXPECT_EQ(meetingMenu->property("title").toString(), "&Meeting");
    EXPECT_EQ(titles(file), (QStringList{"New Recording", "Import Audio or Video\u2026", "—",
                                         "Export Meeting Note\u2026", "—", "Settings\u2026", "Quit"}));
    EXPECT_EQ(titles(meetingMenu), (QStringList{"Play", "Back 15 Seconds", "Forward 15 Seconds", "—", "Pause Recording",
                                                "—", "Ask Your Meetings", "Add to Reminders"}));

    QObject* play = bar->findChild<QObject*>("playItem");
    EXPECT_EQ(play->findChild<QObject*>("shortcutText")->property("text").toString(), "Ctrl+Alt+P");
    QObject* exportItem = bar->findChild<QObject*>("exportItem");
    // Both items are disabled until a meeting is opened. Opening one loads it in the player, which
    // enables Play, and selects it, which enables the export.
    EXPECT_FALSE(play->property("enabled").toBool());
    EXPECT_FALSE(exportItem->property("enabled").toBool());
    model->open(meeting.id);
    // The key goes to the window while the menus are closed, so the shortcut has to work without
    // its menu being open.
    QTest::keyClick(&scene.window(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(titles(meetingMenu).front(), "Pause");
    EXPECT_TRUE(exportItem->property("enabled").toBool()) << "opening a meeting selects it";
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::ask());

    QMetaObject::invokeMethod(meetingMenu, "open");
    scene.settle();
    scene.saveScreenshot("menu-meeting");
    QMetaObject::invokeMethod(meetingMenu, "close");
    QMetaObject::invokeMethod(file, "open");
    scene.settle();
    scene.saveScreenshot("menu-file");
    QMetaObject::invokeMethod(file, "close");

    // These signals are found by name at run time, because the bar is known here just as a
    // QObject, with no C++ signal to point to.
    QSignalSpy settings(bar, SIGNAL(settingsRequested()));
    QSignalSpy quit(bar, SIGNAL(quitRequested()));
    auto* settingsAction = bar->findChild<QObject*>("settingsItem")->property("action").value<QObject*>();
    ASSERT_NE(settingsAction, nullptr);
    QMetaObject::invokeMethod(settingsAction, "trigger");
    QTest::keyClick(&scene.window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(AppCommandsTest, MenuBarKeepsTheSampleWhenThereIsOne) {
    auto services = this->services();
    // The path need not exist: the menu asks whether there is a sample, and nothing here imports
    // it.
    services.bundledSample = [] { return std::optional<std::filesystem::path>("/nonexistent/SampleMeeting.m4a"); };
    build(std::move(services));
    testing::QmlScene scene(menuScene, model.get());
    QObject* file = scene.find("bar")->findChild<QObject*>("fileMenu");
    EXPECT_EQ(titles(file).mid(0, 3),
              (QStringList{"New Recording", "Import Audio or Video\u2026", "Add Sample Meeting"}));
}

TEST_F(AppCommandsTest, TextFieldKeepsCtrlArrowsForWords) {
    testing::QmlScene scene(menuScene, model.get());
    model->open(meeting.id);
    // Thirty seconds leaves room for a skip of 15 in either direction, so a shortcut that fired by
    // mistake would show as 15 or 45.
    model->player()->seek(30);
    QQuickItem* field = scene.find("field");
    ASSERT_NE(field, nullptr);

    // While the field has the focus, Ctrl with an arrow moves its cursor by a word and must not
    // reach the menu's shortcut, so the player stays at 30 both ways.
    field->forceActiveFocus();
    field->setProperty("cursorPosition", 0);
    QTest::keyClick(&scene.window(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 5) << "after \"move \"";
    EXPECT_DOUBLE_EQ(model->player()->currentTime(), 30);
    QTest::keyClick(&scene.window(), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 0);
    EXPECT_DOUBLE_EQ(model->player()->currentTime(), 30);

    // The focus is taken from the field and given to the window's content. The same key then
    // reaches the menu, and 30 goes back to 15.
    field->setFocus(false);
    scene.window().contentItem()->forceActiveFocus();
    QTest::keyClick(&scene.window(), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(model->player()->currentTime(), 15) << "without a text field the menu's shortcut seeks";
}

}  // namespace
}  // namespace quorvel
