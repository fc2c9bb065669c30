// The program ended (a quit, a kill) right after the user changed something, and started again.
#include <signal.h>

#include <QProcess>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AppModelFixture.hpp"
#include "Quorvel/app/PendingDelete.hpp"
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"
#include "QuorvelKit/library/SQLiteDatabase.hpp"

namespace quorvel {
namespace {

constexpr int helperPatience = 120000;  // milliseconds

class EndAfterEditTest : public testing::AppModelTest {
protected:
    // The model with the sample's scripted speech, which needs no downloads.
    AppModel& makeWithSpeech() {
        auto services = this->services();
        services.speech = ScriptedSpeech::backends(
            std::make_shared<const SampleDialogue>(SampleDialogue::fromFile(SampleDialogue::builtInFile)));
        services.bundledSample = [] { return std::filesystem::path(QUORVEL_FIXTURES) / "SampleMeeting.m4a"; };
        return make(std::move(services));
    }

    // The model let go of the library, as at the program's end.
    void end() {
        ASSERT_TRUE(model->shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        model.reset();
    }

    // EditHelper on this library; its exit status, or 128 + the signal that ended it.
    int runHelper(const QStringList& arguments) const {
        QProcess helper;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString((root.path() / "home").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root.path() / "data").string()));
        environment.insert("TMPDIR", QString::fromStdString((root.path() / "tmp").string()));
        // What libraries keep for the whole process is not the helper's to report.
        environment.insert("LSAN_OPTIONS", environment.value("LSAN_OPTIONS") +
                                               ":suppressions=" QUORVEL_LSAN_SUPPRESSIONS);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QUORVEL_EDIT_HELPER, arguments);
        if (!helper.waitForFinished(helperPatience)) {
            helper.kill();
            helper.waitForFinished();
            return -1;
        }
        return helper.exitStatus() == QProcess::CrashExit ? 128 + helper.exitCode() : helper.exitCode();
    }

    // Status as the library holds it, read as another process would.
    std::string storedStatus(const Uuid& id) const {
        std::string status;
        SQLiteDatabase database((root.path() / "data" / "Quorvel" / LibraryFolders::databaseFileName).string());
        for (const auto& value :
             database.query("SELECT status FROM meetings WHERE id = ?", {id}, [](const SQLRow& row) {
                 return row.string(0);
             }))
            status = value;
        return status;
    }
};

// A speaker's new name, a new title and a ticked action item, and within a second the program ends:
// a kill or a quit while the summary is being written again with the new name. The next start writes
// the summary from the stored transcript and keeps every edit; nothing is transcribed again.
TEST_F(EndAfterEditTest, EditsSurviveAQuitOrAKillWhileTheSummaryIsRewritten) {
    for (const char* ending : {"kill", "quit"}) {
        SCOPED_TRACE(ending);
        std::filesystem::remove_all(root.path() / "data");
        makeWithSpeech();
        std::optional<Uuid> id;
        model->importSample([&](std::optional<Uuid> made) { id = made; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return id && model->processor().isIdle(); }, helperPatience));
        ASSERT_EQ(model->store().meeting(*id)->status, ProcessingStatus::ready);
        const auto items = model->store().actionItems(*id);
        const auto speakers = model->store().speakers(*id);
        ASSERT_FALSE(items.empty());
        ASSERT_FALSE(speakers.empty());
        ASSERT_NO_FATAL_FAILURE(end());

        const int status = runHelper({"edit", "Roadmap review", "Ada Lovelace", ending});
        EXPECT_EQ(status, std::string(ending) == "kill" ? 128 + SIGKILL : 0);
        ASSERT_EQ(storedStatus(*id), "summarizing") << "ended while the summary was rewritten";

        makeWithSpeech();
        std::vector<std::string> written;
        model->store().addObserver([&](const MeetingStore::Change& change) {
            if (change.meetingID() != id) return;
            if (const auto meeting = model->store().meeting(*id);
                meeting && (written.empty() || written.back() != caseName(meeting->status)))
                written.emplace_back(caseName(meeting->status));
        });
        model->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->store().meeting(*id)->status == ProcessingStatus::ready && model->processor().isIdle(); },
            helperPatience));
        EXPECT_EQ(written, (std::vector<std::string>{"summarizing", "ready"}))
            << "not transcribed again";

        const auto meeting = model->store().meeting(*id);
        EXPECT_EQ(meeting->title, "Roadmap review");
        const auto named = model->store().speakers(*id);
        ASSERT_FALSE(named.empty());
        EXPECT_EQ(named.front().key, speakers.front().key);
        EXPECT_EQ(named.front().name, "Ada Lovelace");
        EXPECT_TRUE(named.front().isUserNamed);
        const auto rewritten = model->store().actionItems(*id);
        const auto ticked = std::find_if(rewritten.begin(), rewritten.end(),
                                         [&](const ActionItem& item) { return item.text == items.front().text; });
        ASSERT_NE(ticked, rewritten.end());
        EXPECT_TRUE(ticked->isDone);
        model.reset();
    }
}

// Transcribing a meeting again keeps the names the user gave its speakers.
TEST_F(EndAfterEditTest, TranscribingAgainKeepsTheNamesTheUserGave) {
    makeWithSpeech();
    std::optional<Uuid> id;
    model->importSample([&](std::optional<Uuid> made) { id = made; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return id && model->processor().isIdle(); }, helperPatience));
    const auto speakers = model->store().speakers(*id);
    ASSERT_GE(speakers.size(), 2u);
    model->renameSpeaker(*id, speakers.front().key, "Ada Lovelace");

    model->transcribeAgain(*id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->store().meeting(*id)->status == ProcessingStatus::ready && model->processor().isIdle(); },
        helperPatience));
    const auto again = model->store().speakers(*id);
    ASSERT_EQ(again.size(), speakers.size());
    EXPECT_EQ(again[0].name, "Ada Lovelace");
    EXPECT_TRUE(again[0].isUserNamed);
    EXPECT_FALSE(again[0].isRecognized);
    EXPECT_EQ(again[1].name, speakers[1].name);
    EXPECT_FALSE(again[1].isUserNamed);
}

// A delete killed once the meeting's row is gone: its audio, which the user deleted, is gone after the
// next start. One killed before the row went leaves the meeting with its audio under its own name.
// Nothing else in "Audio" goes: no file that a meeting has or that no delete marked, nor a mark that
// would name the folder itself or the one above.
TEST_F(EndAfterEditTest, ADeleteKilledBetweenItsStepsLeavesNoAudioBehindAndNothingElseGoes) {
    make();
    const auto doomed = addMeeting("Doomed", Date(1000), MeetingSource::recorded, true);
    ASSERT_NO_FATAL_FAILURE(end());
    EXPECT_EQ(runHelper({"delete"}), 128 + SIGKILL);

    make();
    ASSERT_TRUE(model->store().allMeetings().empty());
    const auto audio = library() / LibraryFolders::audioFolderName;
    const auto kept = addMeeting("Kept", Date(2000), MeetingSource::recorded, true);
    const auto keptName = std::filesystem::path(kept.audioFile).filename().string();
    const std::string mark(PendingDelete::prefix);
    std::filesystem::rename(audio / keptName, audio / (mark + keptName));
    const auto unmarked = Uuid::random().string() + ".m4a";
    for (const auto& name : {unmarked, mark + ".", mark + ".."}) std::ofstream(audio / name) << "audio";

    model->start();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(audio)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{keptName, unmarked, mark + ".", mark + ".."}));
    EXPECT_EQ(names.count(std::filesystem::path(doomed.audioFile).filename().string()), 0u);
    const auto meetings = model->store().allMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().id, kept.id);
}

}  // namespace
}  // namespace quorvel
