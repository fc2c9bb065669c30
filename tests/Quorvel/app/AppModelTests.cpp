#include <iterator>
#include <thread>

#include <QSignalSpy>

#include "AppModelFixture.hpp"
#include "Quorvel/app/ImportQueue.hpp"
#include "QuorvelKit/claude/ClaudeInsightsGenerator.hpp"
#include "support/ReadOnlyFile.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

TEST_F(AppModelTest, ALibraryThatCannotBeMadeFallsBackToMemoryAndSaysSoOnceAtStart) {
    std::ofstream(root.path() / "data") << "a file where the data folder should be";
    auto& model = make();
    ASSERT_TRUE(model.startupError().has_value());
    EXPECT_TRUE(model.startupError()->starts_with("Quorvel couldn't open its library ("));
    EXPECT_TRUE(model.startupError()->ends_with("). Changes this session won't be saved."));
    EXPECT_FALSE(model.alert().has_value());

    QSignalSpy alerts(&model, &AppModel::alertChanged);
    model.start();
    ASSERT_TRUE(model.alert().has_value());
    EXPECT_EQ(model.alert()->title, "Library unavailable");
    EXPECT_EQ(model.alert()->message, *model.startupError());
    model.start();
    EXPECT_EQ(alerts.count(), 1);

    // The in-memory library still works for this run.
    addMeeting("Kept in memory", Date(1000));
    model.reloadLibrary();
    EXPECT_EQ(model.meetings().size(), 1u);
}

TEST_F(AppModelTest, ALibraryFileThatCanOnlyBeReadIsUnavailableWithItsReason) {
    make();
    addMeeting("Stored earlier", Date(1000));
    const auto database = model->folders().databaseFile();
    model.reset();
    const testing::ReadOnlyFile readOnly(database);
    if (!readOnly.failure().empty()) GTEST_SKIP() << "cannot make the library read-only: " << readOnly.failure();

    auto& reopened = make();
    EXPECT_EQ(reopened.startupError(),
              AppModel::startupErrorText("Could not open the database: the file can be read but not changed"));
    reopened.start();
    ASSERT_TRUE(reopened.alert().has_value());
    EXPECT_EQ(reopened.alert()->title, "Library unavailable");
    EXPECT_EQ(reopened.alert()->message, *reopened.startupError());
}

// Every setting is back to its default: the window says so once, and where the old file is kept.
TEST_F(AppModelTest, AnUnreadableSettingsFileIsToldOnceWithWhereItIsKept) {
    const auto file = root.path() / "defaults.json", kept = root.path() / "defaults.json.unreadable";
    const std::string unreadable = "{\"recordSystemAudio\": false, \"hasSeenWelcome\": true,}";
    std::ofstream(file) << unreadable;
    auto& first = make();
    EXPECT_TRUE(first.settings()->recordSystemAudio());
    EXPECT_FALSE(first.alert().has_value());

    QSignalSpy alerts(&first, &AppModel::alertChanged);
    first.start();
    ASSERT_TRUE(first.alert().has_value());
    EXPECT_EQ(first.alert()->title, "Settings reset");
    EXPECT_EQ(first.alert()->message,
              "Quorvel couldn't read its settings, so they are back to their defaults. The "
              "old settings file is kept at " +
                  kept.string() + ".");
    std::ifstream keptFile(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), {}), unreadable);
    EXPECT_FALSE(std::filesystem::exists(file));
    first.start();
    EXPECT_EQ(alerts.count(), 1);
    first.dismissAlert();
    EXPECT_FALSE(first.alert().has_value());

    // Said once: the next start finds no file it cannot read.
    first.settings()->setHasSeenWelcome(true);
    make().start();
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_TRUE(model->settings()->hasSeenWelcome());
}

// With the library unavailable too, its alert comes first, then the settings', then what the program's
// start had to tell, each once the one before is dismissed.
TEST_F(AppModelTest, StartUpAlertsFollowEachOther) {
    std::ofstream(root.path() / "data") << "a file where the data folder should be";
    std::ofstream(root.path() / "defaults.json") << "not json";
    auto& model = make();
    model.tellAtStart("No file locks", "Told at the start.");
    EXPECT_FALSE(model.alert().has_value());
    model.start();
    for (const char* title : {"Library unavailable", "Settings reset", "No file locks"}) {
        ASSERT_TRUE(model.alert().has_value()) << title;
        EXPECT_EQ(model.alert()->title, title);
        model.dismissAlert();
    }
    EXPECT_FALSE(model.alert().has_value());
}

// An alert raised while another shows waits behind it, in order: a file the start takes up from the import
// queue that has gone since, or a drop of nothing usable, never hides what the start had to tell.
TEST_F(AppModelTest, AnAlertRaisedWhileAnotherShowsWaitsItsTurn) {
    for (const int notices : {1, 2}) {
        SCOPED_TRACE(notices);
        model.reset();
        std::filesystem::remove_all(root.path() / "data");
        ImportQueue(make().store()).add({{Uuid::random(), MeetingSource::imported, root.path() / "files" / "Gone.m4a"}});
        make();
        std::vector<std::string> expected;
        for (int notice = 1; notice <= notices; ++notice) {
            expected.push_back("Notice " + std::to_string(notice));
            model->tellAtStart(expected.back(), "Something to know at the start.");
        }
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->store().metadataValue(ImportQueue::metadataKey); }));
        EXPECT_FALSE(model->handleDrop(std::vector<std::filesystem::path>{root.path() / "files" / "notes.txt"}));
        expected.insert(expected.end(), {"Couldn't import a file", "Can't import that"});

        std::vector<std::string> shown;
        for (; model->alert() && shown.size() <= expected.size(); model->dismissAlert())
            shown.push_back(model->alert()->title);
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(AppModelTest, StartingTwiceRegistersOneObserver) {
    auto& model = make();
    model.start();
    model.start();
    QSignalSpy revisions(&model, &AppModel::libraryRevisionChanged);
    addMeeting("One", Date(1000));
    ASSERT_TRUE(waitFor([&] { return revisions.count() >= 1; }));
    QTest::qWait(50);
    EXPECT_EQ(revisions.count(), 1);
}

TEST_F(AppModelTest, StartQueuesUnfinishedMeetingsOldestFirstAndPreparesTheModels) {
    auto& model = make();
    const auto ready = addMeeting("Ready", Date(50));
    const auto failed = addMeeting("Failed", Date(10));
    const auto newest = addMeeting("Newest", Date(300));
    const auto oldest = addMeeting("Oldest", Date(100));
    const auto middle = addMeeting("Middle", Date(200));
    model.store().updateStatus(failed.id, ProcessingStatus::failed, 0, "broken");
    model.store().updateStatus(newest.id, ProcessingStatus::queued, 0, std::nullopt);
    model.store().updateStatus(oldest.id, ProcessingStatus::transcribing, 0.5, std::nullopt);
    model.store().updateStatus(middle.id, ProcessingStatus::indexing, 0.2, std::nullopt);
    // Building the model prepares nothing.
    ASSERT_EQ(model.speech()->state(), SpeechModels::State::notDownloaded());
    ASSERT_TRUE(model.processor().isIdle());

    model.start();
    model.start();
    // The oldest is in hand at once; the others wait in creation order, each once.
    EXPECT_FALSE(model.processor().isIdle());
    EXPECT_EQ(model.processor().queue(), (std::deque<Uuid>{middle.id, newest.id}));
    EXPECT_EQ(model.store().meeting(middle.id)->status, ProcessingStatus::queued);

    // Without audio files every one of them fails; finished meetings are left alone.
    ASSERT_TRUE(waitFor([&] { return model.processor().isIdle(); }));
    for (const auto& meeting : {oldest, middle, newest})
        EXPECT_EQ(model.store().meeting(meeting.id)->status, ProcessingStatus::failed) << meeting.title;
    EXPECT_EQ(model.store().meeting(ready.id)->status, ProcessingStatus::ready);
    EXPECT_EQ(model.store().meeting(failed.id)->errorMessage, "broken");
    // The models were asked for, from a hub that cannot be reached.
    ASSERT_TRUE(waitFor([&] { return model.speech()->state().kind == SpeechModels::State::Case::failed; }));
    EXPECT_FALSE(model.speech()->isPreparing());
}

TEST_F(AppModelTest, ATestRunNeverShowsTheWelcomeNorStartsTheInbox) {
    std::filesystem::create_directories(root.path() / "home/Library/Mobile Documents/com~apple~CloudDocs/Quorvel");
    for (const bool testing : {true, false}) {
        auto services = this->services();
        services.isTesting = testing;
        auto& model = make(std::move(services));
        ASSERT_FALSE(model.settings()->hasSeenWelcome());
        ASSERT_TRUE(model.settings()->importFromICloud());
        model.start();
        EXPECT_EQ(model.showWelcome(), !testing) << testing;
        EXPECT_EQ(model.inbox()->isRunning(), !testing) << testing;
        model.inbox()->stop();
    }
}

TEST_F(AppModelTest, AWriteFromAnotherThreadRaisesTheMeetingsRevisionOnTheGuiThread) {
    auto& model = make();
    model.start();
    const auto meeting = addMeeting("Weekly", Date(1000));
    ASSERT_TRUE(waitFor([&] { return model.meetings().size() == 1; }));
    const auto libraryRevision = model.libraryRevision();
    EXPECT_EQ(model.revision(meeting.id), 0);
    EXPECT_FALSE(model.revisions().contains(meeting.id));

    std::thread([&] { model.store().rename(meeting.id, "Weekly sync"); }).join();
    EXPECT_EQ(model.revision(meeting.id), 0);  // not before the GUI thread has run
    ASSERT_TRUE(waitFor([&] { return model.revision(meeting.id) == 1; }));
    EXPECT_EQ(model.libraryRevision(), libraryRevision + 1);
    EXPECT_EQ(model.meetings().front().title, "Weekly sync");

    std::thread([&] { model.store().deleteMeeting(meeting.id); }).join();
    ASSERT_TRUE(waitFor([&] { return model.meetings().empty(); }));
    EXPECT_EQ(model.libraryRevision(), libraryRevision + 2);
    EXPECT_EQ(model.revision(meeting.id), 1);
}

TEST_F(AppModelTest, ReloadClearsAVanishedSelectionAndLeavesUnchangedListsQuiet) {
    auto& model = make();
    const auto kept = addMeeting("Kept", Date(2000));
    const auto gone = addMeeting("Gone", Date(1000));
    model.reloadLibrary();
    model.setSelectedMeetingID(gone.id);

    QSignalSpy meetings(&model, &AppModel::meetingsChanged);
    QSignalSpy revisions(&model, &AppModel::libraryRevisionChanged);
    model.reloadLibrary();
    EXPECT_EQ(meetings.count(), 0);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(model.selectedMeetingID(), gone.id);

    model.store().deleteMeeting(gone.id);
    model.reloadLibrary();
    EXPECT_EQ(meetings.count(), 1);
    EXPECT_FALSE(model.selectedMeetingID().has_value());
    ASSERT_EQ(model.meetings().size(), 1u);
    EXPECT_EQ(model.meetings().front().id, kept.id);
}

TEST_F(AppModelTest, OpeningAtATimeSeeksPlaysAndAsksForTheMomentWithANewTokenEachTime) {
    auto& model = make();
    const auto meeting = addMeeting("Planning", Date(1000), MeetingSource::recorded, true);
    model.reloadLibrary();
    QSignalSpy focus(&model, &AppModel::focusRequestChanged);

    model.open(meeting.id, 42.0, true);
    EXPECT_EQ(*playerLog, (std::vector<std::string>{"load " + meeting.id.string() + ".m4a", "seek 42", "play"}));
    ASSERT_TRUE(model.focusRequest().has_value());
    EXPECT_EQ(model.focusRequest()->meetingID, meeting.id);
    EXPECT_EQ(model.focusRequest()->time, 42.0);
    const auto firstToken = model.focusRequest()->token;

    model.open(meeting.id, 42.0, true);
    EXPECT_EQ(focus.count(), 2);
    EXPECT_NE(model.focusRequest()->token, firstToken);

    playerLog->clear();
    model.open(meeting.id);
    EXPECT_TRUE(playerLog->empty());  // already loaded, no time, no play
    model.open(meeting.id, std::nullopt, true);
    EXPECT_EQ(*playerLog, std::vector<std::string>{"play"});
}

TEST_F(AppModelTest, OpeningAMeetingThatIsNotLoadedOnlySelectsIt) {
    auto& model = make();
    const auto stranger = Uuid::random();
    model.open(stranger, 10.0, true);
    EXPECT_EQ(model.selectedMeetingID(), stranger);
    EXPECT_TRUE(playerLog->empty());
    EXPECT_FALSE(model.focusRequest().has_value());
}

TEST_F(AppModelTest, AnAudioPathLeadingOutOfTheLibraryIsNeverPlayed) {
    auto& model = make();
    auto meeting = addMeeting("Tampered", Date(1000));
    meeting.audioFile = "../../outside.m4a";
    model.store().update(meeting);
    model.reloadLibrary();
    model.open(meeting.id, 5.0, true);
    EXPECT_EQ(model.selectedMeetingID(), meeting.id);
    EXPECT_TRUE(playerLog->empty());
}

TEST_F(AppModelTest, TheInsightsServiceUsesClaudeOnlyWhileAKeyIsStored) {
    auto& model = make();
    const auto local = model.insightsService();
    EXPECT_EQ(local.remote, nullptr);
    EXPECT_EQ(local.local.actionItems.dueDates.calendar().getFirstDayOfWeek(), UCAL_MONDAY);

    keys->key = "sk-ant-test";
    const auto remote = model.insightsService();
    ASSERT_NE(remote.remote, nullptr);
    EXPECT_NE(dynamic_cast<const ClaudeInsightsGenerator*>(remote.remote.get()), nullptr);
}

TEST_F(AppModelTest, AlertsNotifyOnEveryAssignmentAndOtherStateOnlyOnChange) {
    auto& model = make();
    QSignalSpy alerts(&model, &AppModel::alertChanged);
    model.dismissAlert();
    model.dismissAlert();
    EXPECT_EQ(alerts.count(), 2);

    QSignalSpy welcome(&model, &AppModel::showWelcomeChanged);
    QSignalSpy drafts(&model, &AppModel::askDraftChanged);
    model.setShowWelcome(false);
    model.setAskDraft("");
    model.setAskDraft("When?");
    model.setAskDraft("When?");
    EXPECT_EQ(welcome.count(), 0);
    EXPECT_EQ(drafts.count(), 1);
}

TEST_F(AppModelTest, TheSidebarRowsHaveTextFormsForTheViews) {
    const std::vector<SidebarItem> rows{SidebarItem::allMeetings(), SidebarItem::actionItems(), SidebarItem::ask(),
                                        SidebarItem::forSource(MeetingSource::recorded),
                                        SidebarItem::forSource(MeetingSource::sample)};
    for (const auto& row : rows) EXPECT_EQ(SidebarItem::fromName(row.name()), row) << row.name();
    EXPECT_EQ(SidebarItem::forSource(MeetingSource::iphone).name(), "source.iphone");
    EXPECT_FALSE(SidebarItem::fromName("source.fax").has_value());
    EXPECT_NE(SidebarItem::forSource(MeetingSource::iphone), SidebarItem::forSource(MeetingSource::imported));
}

}  // namespace
}  // namespace quorvel
