#include <csignal>
#include <cmath>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "AppModelFixture.hpp"
#include "Platform/files/FileFlusher.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/CafReader.hpp"
#include "Platform/media/CafWriter.hpp"
#include "Platform/media/MediaError.hpp"
#include "Quorvel/app/FileCreationDate.hpp"
#include "Quorvel/capture/SessionRecord.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"
#include "support/CaptureHelperProcess.hpp"
#include "support/DeletionLog.hpp"
#include "support/Ext4Image.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;
using testing::PrivateSoundServer;

class AppModelRecoveryTest : public AppModelTest {
protected:
    void SetUp() override { make(); }

    // A session folder as a recording cut short leaves it: its microphone file with `seconds` of tone.
    platform::CaptureFiles session(const std::string& name, double seconds) {
        const auto folder = model->folders().recordingInProgressFolder() / name;
        std::filesystem::create_directories(folder);
        platform::CafWriter microphone(folder / platform::AudioCaptureSession::microphoneFileName, 48000);
        std::vector<float> tone(static_cast<std::size_t>(seconds * 48000));
        for (std::size_t index = 0; index < tone.size(); ++index) tone[index] = 0.3f * std::sin(index * 0.06f);
        microphone.write(tone.data(), tone.size());
        return {folder, microphone.path(), std::nullopt};
    }

    std::set<std::string> audioNames() const {
        std::set<std::string> names;
        for (const auto& file : audioFiles()) names.insert(file.filename().string());
        return names;
    }

    std::vector<std::filesystem::path> audioFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(library() / "Audio"))
            files.push_back(entry.path());
        return files;
    }

    // A meeting stored with the mix of `files` as its audio, as a save does before it removes the folder.
    Meeting storedMixOf(const platform::CaptureFiles& files) {
        const auto meeting = addMeeting("Saved", Date(1000));
        platform::AudioCaptureSession::mixdown(files, library() / meeting.audioFile);
        return meeting;
    }

    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    void recover(const std::vector<platform::CaptureFiles>& sessions) {
        bool done = false;
        model->recoverInterruptedRecordings(sessions, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
};

TEST_F(AppModelRecoveryTest, AnInterruptedSessionBecomesAQueuedRecordedMeetingAtStart) {
    const auto files = session("6F1C2B0E-1111-4A2B-8C3D-000000000001", 1.0);
    const auto micCreated = fileCreationDate(files.microphone);
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; }));

    const auto& meeting = model->meetings().front();
    const auto defaultTitle = RecordingNaming::defaultTitle(meeting.date, MeetingSource::recorded);
    const std::string meetingPrefix = "Meeting \u2013 ";
    ASSERT_TRUE(defaultTitle.starts_with(meetingPrefix));
    EXPECT_EQ(meeting.title, "Recovered recording \u2013 " + defaultTitle.substr(meetingPrefix.size()));
    if (micCreated) {
        EXPECT_EQ(meeting.date, *micCreated);
    }
    EXPECT_EQ(meeting.source, MeetingSource::recorded);
    EXPECT_TRUE(enteredThePipeline(meeting)) << caseName(meeting.status);
    EXPECT_NEAR(meeting.duration, 1.0, 0.05);
    ASSERT_TRUE(meeting.audioFile.starts_with("Audio/"));
    EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile));
    EXPECT_EQ(meeting.audioFile.size(), std::string("Audio/").size() + 36 + 4);
    EXPECT_EQ(meeting.audioFile.find(meeting.id.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(files.folder));
}

TEST_F(AppModelRecoveryTest, TwoSessionsBecomeTwoMeetings) {
    recover({session("one", 0.5), session("two", 0.7)});
    ASSERT_EQ(model->meetings().size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(model->folders().recordingInProgressFolder()));
    EXPECT_EQ(audioFiles().size(), 2u);
    // Both went to the processor, which can only give up on them without speech models.
    ASSERT_TRUE(waitFor([&] { return model->processor().isIdle(); }));
    for (const auto& meeting : model->store().allMeetings())
        EXPECT_EQ(meeting.status, ProcessingStatus::failed) << meeting.title;
}

TEST_F(AppModelRecoveryTest, ASessionWithNothingRecordedIsRemovedAndTheNextStillRecovered) {
    const auto empty = session("empty", 0);
    const auto good = session("good", 0.6);
    recover({empty, good});
    EXPECT_EQ(model->meetings().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(empty.folder));
    EXPECT_FALSE(std::filesystem::exists(good.folder));
}

// What a recording cut short held nothing of (a microphone file without audio, one a disk error left
// empty, a folder without one) is removed, and said so at the start, once the alert on screen is read.
TEST_F(AppModelRecoveryTest, ARecordingThatHeldNothingIsToldAtStartAfterTheOtherAlerts) {
    std::ofstream(root.path() / "defaults.json") << "not json";
    make();
    session("header only", 0);
    const auto emptied = session("emptied by a disk error", 0);
    std::filesystem::resize_file(emptied.microphone, 0);
    std::filesystem::create_directories(model->folders().recordingInProgressFolder() / "no microphone file");
    session("good", 0.6);

    model->start();
    ASSERT_TRUE(waitFor([&] {
        return model->meetings().size() == 1 &&
               std::filesystem::is_empty(model->folders().recordingInProgressFolder());
    }));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, AppModel::settingsResetTitle);
    for (int told = 0; told < 3; ++told) {
        model->dismissAlert();
        ASSERT_TRUE(model->alert().has_value()) << told;
        EXPECT_EQ(model->alert()->title, AppModel::recordingNotRecoveredTitle);
        EXPECT_TRUE(model->alert()->message.starts_with("The recording interrupted on ")) << model->alert()->message;
    }
    model->dismissAlert();
    EXPECT_FALSE(model->alert().has_value());
}

TEST(AppModelRecoveryTexts, NothingRecoveredSaysWhenTheRecordingWas) {
    const Date date(1735120800);  // 25 December 2024, 10:00 UTC
    const auto title = RecordingNaming::defaultTitle(date, MeetingSource::recorded);
    const std::string meetingPrefix = "Meeting \u2013 ";
    EXPECT_EQ(AppModel::recordingNotRecoveredText(date),
              "The recording interrupted on " + title.substr(meetingPrefix.size()) +
                  " held no audio that could be recovered, so it was removed.");
}

// A disk error twelve seconds into a recording, as a failing USB disk has one: the file system turns
// read-only and what was not on the disk yet is lost. The next start with the disk back recovers the
// recording up to its last flush, a few seconds before the error.
TEST_F(AppModelRecoveryTest, ARecordingCutShortByADiskErrorIsRecoveredUpToItsLastFlush) {
    REQUIRE_SOUND_SERVER();
    testing::Ext4Image disk(64 << 20);
    QUORVEL_REQUIRE_EXT4_IMAGE(disk);
    PrivateSoundServer server;
    auto onDisk = services();
    onDisk.folders = LibraryFolders::forRun(
        false, testing::fakeEnvironment({{"HOME", (root.path() / "home").string()}, {"XDG_DATA_HOME", disk.path()}}),
        getpid());
    const auto microphone = onDisk.folders->recordingInProgressFolder() / Uuid::random().string() /
                            platform::AudioCaptureSession::microphoneFileName;
    // What the recorder has written, on the disk or not yet.
    const auto written = [&] {
        try {
            return platform::CafReader(microphone).duration();
        } catch (const platform::MediaError&) {
            return 0.0;
        }
    };
    constexpr double errorAt = 12;
    double writtenAtError = 0;
    {
        testing::CaptureHelperProcess recorder(QUORVEL_CAPTURE_HELPER, server.address(), microphone.parent_path(), 600);
        ASSERT_EQ(recorder.readLine(), "recording");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (written() < errorAt) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        writtenAtError = written();
        ASSERT_TRUE(disk.fail());
        recorder.kill(SIGKILL);
        recorder.wait();
    }
    ASSERT_TRUE(disk.remount());

    make(std::move(onDisk)).start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->meetings().size() == 1; }, 60000));
    const double recovered = model->meetings().front().duration;
    // Lost: what came after the last flush, and the flush in progress, which a loaded machine may hold up.
    const double mostLost = std::chrono::duration<double>(platform::FileFlusher::defaultInterval).count() + 2;
    EXPECT_GE(recovered, writtenAtError - mostLost);
    EXPECT_LE(recovered, writtenAtError + 0.5);
}

TEST_F(AppModelRecoveryTest, AMeetingThatCannotBeStoredKeepsItsSessionForTheNextStart) {
    const auto files = session("kept", 0.6);
    SQLiteDatabase(model->folders().databaseFile().string())
        .execute("CREATE TRIGGER refuse BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    recover({files});
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_TRUE(std::filesystem::exists(files.microphone));
    EXPECT_TRUE(audioFiles().empty());
    EXPECT_FALSE(model->alert().has_value());

    SQLiteDatabase(model->folders().databaseFile().string()).execute("DROP TRIGGER refuse");
    recover(RecordingController::pendingRecordings(model->folders().recordingInProgressFolder()));
    EXPECT_EQ(model->meetings().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(files.folder));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Another copy of the program on the same library starts while the first records: the live session
// is no interrupted recording, and it is neither recovered nor removed under the recorder.
TEST_F(AppModelRecoveryTest, ARecordingOfAnotherCopyOnTheLibraryIsLeftAlone) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    const auto folder = model->folders().recordingInProgressFolder() / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    constexpr double seconds = 4;
    testing::CaptureHelperProcess recorder(QUORVEL_CAPTURE_HELPER, server.address(), folder, seconds);
    ASSERT_EQ(recorder.readLine(), "recording");
    QTest::qWait(300);
    model->start();
    // Time enough for a recovery to mix the first seconds down and remove the folder.
    QTest::qWait(1500);
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_TRUE(audioFiles().empty());

    std::istringstream stopped(recorder.readLine());
    std::string word;
    double elapsed = 0, microphone = 0, system = 0;
    stopped >> word >> elapsed >> microphone >> system;
    ASSERT_EQ(word, "stopped");
    EXPECT_EQ(recorder.wait(), 0);
    EXPECT_NEAR(microphone, elapsed, 0.3) << "the recording kept all it recorded";
    EXPECT_GT(microphone, seconds - 0.5);
    // With that copy gone, its folder is one to recover like any other.
    EXPECT_EQ(RecordingController::pendingRecordings(model->folders().recordingInProgressFolder()).size(), 1u);
}

// Recovered into the in-memory library, a recording would end as an audio file nothing refers to
// once the library is back: nothing in "Recording In Progress" is touched until then.
TEST_F(AppModelRecoveryTest, WhileTheLibraryIsUnavailableNothingIsRecoveredOrRemoved) {
    model.reset();
    std::filesystem::remove(services().folders->databaseFile());
    std::filesystem::create_directories(services().folders->databaseFile());
    make();
    const auto interrupted = session("interrupted", 0.6);
    const auto empty = model->folders().recordingInProgressFolder() / "empty";
    std::filesystem::create_directories(empty);
    model->start();
    ASSERT_TRUE(model->startupError());
    EXPECT_FALSE(QTest::qWaitFor(
        [&] {
            return !std::filesystem::exists(interrupted.microphone) || !std::filesystem::exists(empty) ||
                   !model->meetings().empty();
        },
        1500));
    EXPECT_TRUE(audioFiles().empty());
    // A recording made now is stored in memory only: its session folder must stay for later.
    EXPECT_FALSE(model->recordingFinished(library() / "Audio" / "recorded.m4a", Date(1000), 1));
}

// A save killed between its steps leaves a folder whose record says which meeting it was being
// stored as: one stored already only loses its folder, one not stored yet is recovered once, and
// the audio file that the killed save finished goes, as no meeting refers to it.
TEST_F(AppModelRecoveryTest, ASaveKilledPartWayMakesNoSecondMeetingAndNoStrayFile) {
    const auto afterInsert = session("after-insert", 0.6);
    const auto stored = storedMixOf(afterInsert);
    const auto storedAudio = std::filesystem::path(stored.audioFile).filename().string();
    ASSERT_TRUE(SessionRecord::write(afterInsert.folder, {stored.id, storedAudio}));
    testing::DeletionLog removed(afterInsert.folder);
    const auto beforeInsert = session("before-insert", 0.6);
    const auto leftover = Uuid::random().string() + ".m4a";
    std::ofstream(library() / "Audio" / leftover) << "mixed, never stored";
    ASSERT_TRUE(SessionRecord::write(beforeInsert.folder, {Uuid::random(), leftover}));

    recover({afterInsert, beforeInsert});
    ASSERT_EQ(model->meetings().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(afterInsert.folder));
    EXPECT_FALSE(std::filesystem::exists(beforeInsert.folder));
    const auto names = audioNames();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.count(storedAudio), 1u);
    EXPECT_EQ(names.count(leftover), 0u);
    for (const auto& meeting : model->meetings())
        EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile)) << meeting.title;
    // A kill during the clean-up leaves a folder without its recording, or one that still names its meeting.
    const auto& removedNames = removed.names();
    ASSERT_GE(removedNames.size(), 2u);
    EXPECT_EQ(removedNames.front(), platform::AudioCaptureSession::microphoneFileName);
    EXPECT_EQ(removedNames.back(), SessionRecord::fileName);
}

// A record is trusted only as far as the library bears it out: a folder goes as "already saved" only
// when the meeting it names has the very file it names, whole and as long as the recording; any
// other folder is recovered as a new meeting. A file a meeting uses is never removed.
TEST_F(AppModelRecoveryTest, ARecordTheLibraryDoesNotBearOutIsRecoveredAndTouchesNoMeetingsAudio) {
    struct Case {
        const char* name;
        std::function<SessionRecord(const Meeting& other, const std::string& otherFile)> record;
        bool otherIsThisRecording;  // the other meeting holds this session's whole mix
        double otherSeconds;        // otherwise: the length of the other meeting's own recording
    };
    const std::vector<Case> cases{
        {"its meeting has another file",
         [](const Meeting& other, const std::string&) {
             return SessionRecord{other.id, Uuid::random().string() + ".m4a"};
         },
         true, 0},
        {"its meeting's file is a shorter recording",
         [](const Meeting& other, const std::string& file) {
             return SessionRecord{other.id, file};
         },
         false, 0.3},
        {"a new meeting named after another meeting's file",
         [](const Meeting&, const std::string& file) {
             return SessionRecord{Uuid::random(), file};
         },
         false, 0.8},
        {"a file name holding a NUL",
         [](const Meeting&, const std::string& file) {
             return SessionRecord{Uuid::random(), file + std::string(1, '\0') + "x"};
         },
         false, 0.8},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = session("interrupted-" + std::to_string(++index), 0.6);
        const auto other = storedMixOf(c.otherIsThisRecording ? files : session("other", c.otherSeconds));
        std::filesystem::remove_all(model->folders().recordingInProgressFolder() / "other");
        const auto otherFile = std::filesystem::path(other.audioFile).filename().string();
        const auto otherBytes = contents(library() / other.audioFile);
        ASSERT_FALSE(otherBytes.empty());
        ASSERT_TRUE(SessionRecord::write(files.folder, c.record(other, otherFile)));
        const auto before = model->store().allMeetings().size();

        recover({files});
        EXPECT_EQ(model->store().allMeetings().size(), before + 1) << "recovered as a new meeting";
        EXPECT_FALSE(std::filesystem::exists(files.folder));
        EXPECT_EQ(contents(library() / other.audioFile), otherBytes);
        for (const auto& meeting : model->store().allMeetings())
            EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile)) << meeting.title;
    }
}

TEST_F(AppModelRecoveryTest, StartRemovesOnlyTheTemporaryFilesOfKilledWriters) {
    const auto audio = library() / "Audio";
    std::ofstream(audio / ".partial-Ab12Cd34-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.m4a") << "half";
    std::ofstream(audio / "6F1C2B0E-1111-4A2B-8C3D-000000000001.m4a") << "complete";
    // Still being written, by an import of another copy of the program.
    platform::PartialFile live(audio / "7D444840-9DC0-11D1-B245-5FFDCE74FAD2.m4a");
    model->start();
    EXPECT_EQ(audioNames(),
              (std::set<std::string>{"6F1C2B0E-1111-4A2B-8C3D-000000000001.m4a", live.path().filename().string()}));
}

}  // namespace
}  // namespace quorvel
