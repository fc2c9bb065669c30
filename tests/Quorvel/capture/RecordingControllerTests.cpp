/*
 * Drives RecordingController through whole recordings against private sound servers and checks the
 * saved audio, the reported errors and what stays in the session folder. The fixture builds a
 * controller over temporary folders and collects what its finished and error handlers receive. A
 * recording lives in its own session folder until its audio is stored for good; when saving fails
 * or the process dies, that folder stays and pendingRecordings finds it again. Failures are
 * provoked with a killed server, a killed helper process, failing flushes, a tiny disk and missing
 * file locks. The last tests cover folder listing and permission without recording.
 */
#include "Quorvel/capture/RecordingController.hpp"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "Platform/audio/CaptureError.hpp"
#include "Platform/media/CafReader.hpp"
#include "Quorvel/capture/SessionRecord.hpp"
#include "support/CaptureHelperProcess.hpp"
#include "support/DeletionLog.hpp"
#include "support/LockCallAnswering.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/SlowDisk.hpp"
#include "support/SmallDisk.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using State = RecordingController::State;
using testing::PrivateSoundServer;
using testing::TemporaryFolder;

#define REQUIRE_SOUND_SERVER() \
    QUORVEL_REQUIRE_SERVICE(PrivateSoundServer::sharedServerAvailable(), "The test sound server")

// Spins an event loop instead of sleeping, so the controller's timers and queued signals are
// delivered while the time passes.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the nominal 10 ms steps, not real time, so a busy machine may wait longer than asked.
// With 3000 the condition gets its last look after 301 steps.
template <typename Condition>
bool runUntil(Condition done, int milliseconds = 3000) {
    for (int waited = 0; !done(); waited += 10) {
        if (waited > milliseconds) return false;
        runFor(10);
    }
    return true;
}

// Gives the same status however often it is asked: a granted request doesn't turn it into
// authorized. The count of requests shows whether the user would have been prompted.
class FixedPermission : public MicrophonePermission {
public:
    explicit FixedPermission(Status status, bool answer = false) : status_(status), answer_(answer) {}
    Status status() const override { return status_; }
    bool request() override {
        ++requests;
        return answer_;
    }
    int requests = 0;

private:
    Status status_;
    bool answer_;
};

// One call of the fixture's finished handler, with the session record as it was read during that
// call, since the folder may be gone once the handler returns.
struct Finished {
    std::filesystem::path file;
    QDateTime startedAt;
    double duration = 0;
    Uuid meetingID;
    std::optional<SessionRecord> record;  // what the session folder said while the meeting was stored
};

// GoogleTest makes a new fixture for each test, so the lists start empty and the folders are
// fresh. Tests keep the controller in a local variable, which ends before the fixture its handlers
// point to.
class RecordingControllerTest : public ::testing::Test {
protected:
    // Must stay the first member: the two folder paths below are initialized from it, and members
    // are initialized in the order they are declared.
    TemporaryFolder library;
    std::filesystem::path recordingFolder = library.path() / "Recording In Progress";
    std::filesystem::path audioFolder = library.path() / "Audio";
    std::vector<Finished> finished;
    std::vector<QString> errors;
    bool storesForGood = true;  // what the finished handler answers

    // The folders have to exist before the session folders are counted, as iterating a missing
    // directory throws.
    void SetUp() override {
        std::filesystem::create_directories(recordingFolder);
        std::filesystem::create_directories(audioFolder);
    }

    std::unique_ptr<RecordingController> controller(
        const std::string& server,
        std::shared_ptr<MicrophonePermission> permission = std::make_shared<SoundServerMicrophonePermission>()) {
        return controllerIn(recordingFolder, audioFolder, server, std::move(permission));
    }

    // Takes the folders as arguments so that a test can put them on another disk. The handlers
    // capture the fixture, so finished recordings and errors from any controller made here land in
    // the same lists.
    std::unique_ptr<RecordingController> controllerIn(
        const std::filesystem::path& recordings, const std::filesystem::path& audio, const std::string& server,
        std::shared_ptr<MicrophonePermission> permission = std::make_shared<SoundServerMicrophonePermission>()) {
        auto result = std::make_unique<RecordingController>(recordings, audio, std::move(permission),
                                                            platform::AudioCaptureSession::Options{server, {}});
        result->onFinished = [this, recordings](const Uuid& id, const std::filesystem::path& file,
                                                const QDateTime& start, double duration) {
            // Asked from inside the handler, while the session folder is still being saved. Its
            // lock has to keep it off the list, or another start could recover the same meeting a
            // second time.
            const auto pending = RecordingController::pendingRecordings(recordings);
            std::optional<SessionRecord> record;
            // With several session folders the last one visited would win, so tests that look at
            // the record keep a single folder at a time.
            for (const auto& entry : std::filesystem::directory_iterator(recordings))
                record = SessionRecord::read(entry.path());
            EXPECT_TRUE(pending.empty()) << "the folder being saved is still in use";
            finished.push_back({file, start, duration, id, record});
            // Decides the fate of the session folder: true lets the controller remove it, false
            // makes it stay for recovery.
            return storesForGood;
        };
        result->onError = [this](const QString& message) { errors.push_back(message); };
        return result;
    }

    // Counts every direct entry of the recording folder, so a stray file left there would show up
    // as well.
    std::size_t sessionFolders() const {
        return std::size_t(std::distance(std::filesystem::directory_iterator(recordingFolder), {}));
    }
};

TEST_F(RecordingControllerTest, ARecordingWithAPauseIsSavedIntoTheAudioFolder) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    QSignalSpy elapsedSteps(recorder.get(), &RecordingController::elapsedChanged);
    QSignalSpy levels(recorder.get(), &RecordingController::micLevelChanged);

    recorder->start(true);
    // The state can be wrong without any error having been reported, so the message checks the
    // list before reading its first entry.
    ASSERT_EQ(recorder->state(), State::recording) << (errors.empty() ? "" : errors[0].toStdString());
    EXPECT_TRUE(recorder->capturesSystemAudio());
    EXPECT_TRUE(recorder->showsMenuBarItem());
    EXPECT_TRUE(recorder->startedAt().isValid());
    EXPECT_TRUE(recorder->notice().isEmpty());
    runFor(1000);
    EXPECT_GE(elapsedSteps.count(), 3);
    EXPECT_NEAR(recorder->elapsed(), 1.0, 0.3);

    // Starting again, or resuming without a pause, changes nothing.
    recorder->start(true);
    recorder->resume();
    EXPECT_EQ(recorder->state(), State::recording);

    recorder->pause();
    EXPECT_EQ(recorder->state(), State::paused);
    EXPECT_EQ(recorder->micLevel(), 0.0f);
    const double pausedAt = recorder->elapsed();
    runFor(600);
    // The pause lasts 0.6 s, so a clock that kept running would miss this tolerance.
    EXPECT_NEAR(recorder->elapsed(), pausedAt, 0.26);
    recorder->resume();
    // One second before the pause and half a second after it make the 1.5 s expected below.
    // Counting the pause too would give 2.1 s, outside the tolerance of 0.3.
    runFor(500);
    recorder->stop();

    EXPECT_TRUE(errors.empty()) << errors[0].toStdString();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].file.parent_path(), audioFolder);
    EXPECT_EQ(finished[0].file.extension(), ".m4a");
    // The file is named after a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(finished[0].file.stem().string().size(), 36u);
    EXPECT_TRUE(std::filesystem::exists(finished[0].file));
    // The pause is left out.
    EXPECT_NEAR(finished[0].duration, 1.5, 0.3);
    EXPECT_EQ(sessionFolders(), 0u);
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_EQ(recorder->elapsed(), 0);
    EXPECT_FALSE(recorder->showsMenuBarItem());
    EXPECT_FALSE(recorder->startedAt().isValid());
    EXPECT_FALSE(recorder->capturesSystemAudio());
}

// The permission is undecided, so toggling from idle asks once, and the refusal ends the start. No
// sound server is needed to get this far.
TEST_F(RecordingControllerTest, ARefusedMicrophoneEndsIdleWithoutAFolder) {
    const auto permission = std::make_shared<FixedPermission>(MicrophonePermission::Status::notDetermined, false);
    auto recorder = controller("", permission);
    recorder->toggle(true);
    EXPECT_EQ(permission->requests, 1);
    EXPECT_EQ(recorder->state(), State::idle);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Quorvel isn't allowed to use the microphone. Turn it on in your system's privacy settings.");
    EXPECT_EQ(sessionFolders(), 0u);
}

TEST_F(RecordingControllerTest, ASessionThatCannotStartLeavesNoFolder) {
    // Nothing listens at this path inside the temporary folder, so connecting fails on any
    // machine, whether or not it has a sound server.
    auto recorder = controller("unix:" + (library.path() / "no-server").string());
    recorder->start(false);
    EXPECT_EQ(recorder->state(), State::idle);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Couldn't start recording: No microphone is available.");
    EXPECT_EQ(sessionFolders(), 0u);
    EXPECT_FALSE(recorder->showsMenuBarItem());
}

TEST_F(RecordingControllerTest, NothingRecordedKeepsTheSessionForRecovery) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    recorder->start(false);
    ASSERT_EQ(recorder->state(), State::recording);
    // Toggling a running recording stops it. No event loop has run since the start, so no sound
    // has been captured and there is nothing to save, yet the session folder stays.
    recorder->toggle(false);
    EXPECT_EQ(recorder->state(), State::idle);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Nothing was recorded.");
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(RecordingController::pendingRecordings(recordingFolder).size(), 1u);
}

// Frames the disk lost after the last write (its flush failed while the recording was paused) end the
// recording as a failed write does, and its session stays for the next start to recover.
TEST_F(RecordingControllerTest, AFlushLostAfterTheLastWriteKeepsTheSessionAndSaysWhy) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    recorder->start(false);
    ASSERT_EQ(recorder->state(), State::recording) << (errors.empty() ? "" : errors[0].toStdString());
    runFor(800);
    // Pausing first means no later write can report the failure; only the flushes still going on
    // can run into it.
    recorder->pause();
    {
        // The inner block ends the failing disk before stop() is called. The error reported then
        // has to be the one remembered from the pause, not a new one met while saving.
        testing::SlowDisk failing(std::chrono::milliseconds(0), EIO);
        // A second flush begun: the first has failed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return failing.syncs() >= 2; }, 20000));
    }
    recorder->stop();
    EXPECT_TRUE(finished.empty()) << "the recording was saved as if whole";
    EXPECT_EQ(errors, std::vector<QString>{RecordingController::captureStoppedPrefix +
                                           "cannot write the audio file (Input/output error)"});
    EXPECT_EQ(RecordingController::pendingRecordings(recordingFolder).size(), 1u);
    EXPECT_EQ(recorder->state(), State::idle);
}

TEST_F(RecordingControllerTest, WhenTheSoundServerDiesTheRecordingIsSaved) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    std::vector<QString> notices;
    // Keeps the whole sequence of notices, because the last one alone would not show a wrong
    // message that appeared briefly before it.
    QObject::connect(recorder.get(), &RecordingController::noticeChanged,
                     [&] { notices.push_back(recorder->notice()); });
    recorder->start(true);
    ASSERT_EQ(recorder->state(), State::recording);
    ASSERT_TRUE(recorder->capturesSystemAudio());
    runFor(1200);
    server.kill();
    // Nobody calls stop() here: the controller has to notice the lost server, save what it has and
    // return to idle within the default three seconds.
    ASSERT_TRUE(runUntil([&] { return recorder->state() == State::idle; }));
    // Told once the recording is saved, when nothing of the recording is on screen any more.
    ASSERT_EQ(finished.size(), 1u);
    // Comparing the whole list also proves that the loss was reported once, not again when saving
    // ended.
    EXPECT_EQ(errors, std::vector<QString>{RecordingController::captureStoppedPrefix +
                                           platform::AudioCaptureSession::serverStoppedReason});
    EXPECT_NEAR(finished[0].duration, 1.2, 0.3);
    // Until then the indicator says what happened, never that the microphone goes on.
    EXPECT_EQ(notices, std::vector<QString>{RecordingController::soundServerStoppedNotice});
}

TEST_F(RecordingControllerTest, AKilledRecordingIsFoundAndMixedDownAtTheNextLaunch) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    const auto session = recordingFolder / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The recording runs in a separate process, because killing it must not take the test down
    // with it.
    testing::CaptureHelperProcess helper(QUORVEL_CAPTURE_HELPER, server.address(), session, 60);
    // Waiting for this line keeps the helper's start-up time out of the five seconds measured
    // next.
    ASSERT_EQ(helper.readLine(), "recording");
    runFor(5000);
    // SIGKILL can't be caught, so the helper gets no chance to finish its files or remove its
    // folder. The exit value checked next is 128 plus the signal number, 137 on Linux.
    helper.kill(SIGKILL);
    EXPECT_EQ(helper.wait(), 128 + SIGKILL);

    const auto pending = RecordingController::pendingRecordings(recordingFolder);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].folder, session);
    ASSERT_TRUE(pending[0].system);
    // Both files must be readable although they were never closed properly. Of the five seconds
    // recorded, up to half a second may be missing, which leaves room for sound not yet written at
    // the kill.
    for (const auto& file : {pending[0].microphone, *pending[0].system})
        EXPECT_GT(platform::CafReader(file).duration(), 4.5) << file;
    EXPECT_GE(platform::AudioCaptureSession::mixdown(pending[0], audioFolder / "recovered.m4a"), 4.5);
}

// On a file system without locks a recording starts, is saved and leaves no temporary file.
TEST_F(RecordingControllerTest, WithoutFileLocksARecordingIsSaved) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    // Created before the controller and destroyed after it, so that no part of the recording, from
    // start to save, sees working locks.
    testing::WithoutFileLocks noLocks;
    auto recorder = controller(server.address());
    // No lock tells the folder being saved from one a crash left: this handler looks only at the record.
    std::optional<SessionRecord> record;
    std::filesystem::path saved;
    recorder->onFinished = [&](const Uuid&, const std::filesystem::path& file, const QDateTime&, double) {
        // The session folder is the sole entry at this moment, so the first one the iterator gives
        // is the right one.
        record = SessionRecord::read(std::filesystem::directory_iterator(recordingFolder)->path());
        saved = file;
        return true;
    };
    recorder->start(false);
    ASSERT_EQ(recorder->state(), State::recording) << (errors.empty() ? "" : errors[0].toStdString());
    runFor(600);
    recorder->stop();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].toStdString());
    ASSERT_TRUE(record) << "the session's record was written";
    EXPECT_EQ(record->audioFileName, saved.filename().string());
    EXPECT_EQ(sessionFolders(), 0u);
    // Any other name in the audio folder fails here, which is how a leftover temporary file would
    // be caught.
    for (const auto& entry : std::filesystem::directory_iterator(audioFolder)) EXPECT_EQ(entry.path(), saved);
}

// The saved session's folder goes microphone file first and record last: a kill part-way leaves
// a folder that is no recording any more or one whose record names the stored meeting, never a
// recording without its record, which the next start would store a second time.
TEST_F(RecordingControllerTest, TheSavedSessionLosesItsRecordLast) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    recorder->start(true);
    ASSERT_EQ(recorder->state(), State::recording);
    ASSERT_EQ(sessionFolders(), 1u);
    // The session folder's name is known only after the start, and the log has to be watching
    // before stop() begins to delete.
    testing::DeletionLog removed(std::filesystem::directory_iterator(recordingFolder)->path());
    runFor(600);
    recorder->stop();
    ASSERT_EQ(finished.size(), 1u) << (errors.empty() ? "" : errors[0].toStdString());
    EXPECT_EQ(sessionFolders(), 0u);
    const auto& names = removed.names();
    // Recording system audio too gives at least three files: microphone, system and record. The
    // check also has to stop the test on an empty list, where front() and back() are undefined.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), platform::AudioCaptureSession::microphoneFileName);
    EXPECT_EQ(names.back(), SessionRecord::fileName);
}

// The meeting is stored while its session folder, with a record naming it, is still there; the
// folder goes only once the meeting is stored for good.
TEST_F(RecordingControllerTest, TheMeetingIsStoredBeforeItsSessionFolderGoes) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    auto recorder = controller(server.address());
    // The round that keeps its folder comes first and removes it by hand at the end. Otherwise the
    // second round would count the old folder and might read its record.
    for (const bool forGood : {false, true}) {
        SCOPED_TRACE(forGood ? "stored for good" : "stored in memory only");
        storesForGood = forGood;
        finished.clear();
        recorder->start(false);
        ASSERT_EQ(recorder->state(), State::recording);
        runFor(600);
        recorder->stop();
        ASSERT_EQ(finished.size(), 1u) << (errors.empty() ? "" : errors[0].toStdString());
        ASSERT_TRUE(finished[0].record);
        EXPECT_EQ(finished[0].record->meetingID, finished[0].meetingID);
        EXPECT_EQ(finished[0].record->audioFileName, finished[0].file.filename().string());
        EXPECT_TRUE(std::filesystem::exists(finished[0].file));
        // The audio file exists in both rounds; only the handler's answer decides whether the
        // session folder goes.
        EXPECT_EQ(sessionFolders(), forGood ? 0u : 1u);
        if (!forGood) {
            // Kept for recovery, and no longer in use.
            const auto pending = RecordingController::pendingRecordings(recordingFolder);
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(SessionRecord::read(pending[0].folder), finished[0].record);
            std::filesystem::remove_all(pending[0].folder);
        }
    }
}

TEST_F(RecordingControllerTest, ARecordingOntoAFullDiskIsKeptAndSaysItWillBeRecovered) {
    REQUIRE_SOUND_SERVER();
    // Declared before the server and the controller, so it outlives both and is not taken away
    // while files on it may still be open.
    testing::SmallDisk disk(384 * 1024);
    QUORVEL_REQUIRE_SMALL_DISK(disk);
    PrivateSoundServer server;
    const auto recordings = disk.path() / "Recording In Progress", audio = disk.path() / "Audio";
    std::filesystem::create_directories(recordings);
    std::filesystem::create_directories(audio);
    auto recorder = controllerIn(recordings, audio, server.address());
    recorder->start(false);
    ASSERT_EQ(recorder->state(), State::recording);
    // The microphone fills the disk in a few seconds; the recorder then stops and saves by itself.
    ASSERT_TRUE(runUntil([&] { return recorder->state() == State::idle; }, 30000));
    EXPECT_TRUE(finished.empty());
    ASSERT_EQ(errors.size(), 1u);
    // Why it stopped, then why it couldn't be saved and that it will be.
    EXPECT_EQ(errors[0], RecordingController::captureStoppedPrefix + platform::AudioCaptureSession::diskFullReason +
                             "\n" + QString::fromStdString(platform::CaptureError::noSpace().description()));
    // The system's own text for a full disk must not reach the user; the wording checked next
    // takes its place.
    EXPECT_FALSE(errors[0].contains(QString::fromStdString(std::strerror(ENOSPC)))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(
        "The recording couldn't be saved: there's no space left on the disk. It's kept and will be recovered "
        "when Quorvel next starts with enough space."));
    EXPECT_TRUE(std::filesystem::is_empty(audio)) << "no partial file takes up the space";

    // Once there is space, what it kept becomes the recording.
    const auto pending = RecordingController::pendingRecordings(recordings);
    ASSERT_EQ(pending.size(), 1u);
    // The mixdown goes to the library folder, outside the small disk, which is still full of the
    // session being recovered.
    EXPECT_GT(platform::AudioCaptureSession::mixdown(pending[0], library.path() / "recovered.m4a"), 1.0);
}

// A folder whose lock is held belongs to a recording still being written or saved, here or in
// another copy of the program: it is neither offered for recovery nor removed, even before its
// microphone file exists.
TEST_F(RecordingControllerTest, PendingRecordingsLeaveFoldersInUseAlone) {
    // A is locked and has no microphone file, B is locked and has one, C has one and no lock. Only
    // C may be listed, and A must survive although an unlocked folder without a microphone file is
    // removed.
    const auto starting = recordingFolder / "A", writing = recordingFolder / "B", left = recordingFolder / "C";
    for (const auto& folder : {starting, writing, left}) std::filesystem::create_directories(folder);
    std::ofstream(writing / "microphone.caf") << "x";
    std::ofstream(left / "microphone.caf") << "x";
    // The locks stay in named variables so that they are still held when the folders are listed
    // and checked below.
    const auto startingLock = platform::AudioCaptureSession::lockFolder(starting);
    const auto writingLock = platform::AudioCaptureSession::lockFolder(writing);
    ASSERT_TRUE(startingLock && writingLock);

    const auto pending = RecordingController::pendingRecordings(recordingFolder);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].folder, left);
    EXPECT_TRUE(std::filesystem::exists(starting));
    EXPECT_TRUE(std::filesystem::exists(writing / "microphone.caf"));
}

// Listing also tidies up: an unlocked folder without a microphone file and a stray file are
// deleted. The single letter written to each file is no valid audio, so a session is listed
// because its microphone file exists, not because it can be played.
TEST_F(RecordingControllerTest, PendingRecordingsKeepSessionsWithAMicrophoneFile) {
    const auto both = recordingFolder / "A", microphoneOnly = recordingFolder / "B", empty = recordingFolder / "C";
    for (const auto& folder : {both, microphoneOnly, empty}) std::filesystem::create_directories(folder);
    std::ofstream(both / "microphone.caf") << "x";
    std::ofstream(both / "system.caf") << "x";
    std::ofstream(microphoneOnly / "microphone.caf") << "x";
    std::ofstream(recordingFolder / ".stray") << "x";

    auto pending = RecordingController::pendingRecordings(recordingFolder);
    // Directory iteration has no fixed order, so the result is sorted before its entries are
    // compared by position.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], (platform::CaptureFiles{both, both / "microphone.caf", both / "system.caf"}));
    EXPECT_EQ(pending[1], (platform::CaptureFiles{microphoneOnly, microphoneOnly / "microphone.caf", std::nullopt}));
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_FALSE(std::filesystem::exists(recordingFolder / ".stray"));
    // A recording folder that doesn't exist yet gives an empty list instead of an exception.
    EXPECT_TRUE(RecordingController::pendingRecordings(library.path() / "missing").empty());
}

TEST(RecordingControllerPrivacy, TheAddressIsBuiltAndOpeningDoesNothing) {
    EXPECT_EQ(RecordingController::privacySettingsAddress("Privacy_ScreenCapture"),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    // There is no result to check; the test passes this step if the call returns normally.
    RecordingController::openPrivacySettings("Privacy_ScreenCapture");
}

TEST(RecordingControllerPermission, OnlyAnUndecidedPermissionAsks) {
    using Status = MicrophonePermission::Status;
    // Each row holds the status, the answer a request would give, the expected result and the
    // expected number of requests. The denied and restricted rows would answer yes, so a result of
    // false shows that the answer was not used.
    for (const auto& [status, answer, expected, asked] :
         {std::tuple{Status::authorized, false, true, 0}, std::tuple{Status::notDetermined, true, true, 1},
          std::tuple{Status::notDetermined, false, false, 1}, std::tuple{Status::denied, true, false, 0},
          std::tuple{Status::restricted, true, false, 0}}) {
        FixedPermission permission(status, answer);
        EXPECT_EQ(RecordingController::requestMicrophoneAccess(permission), expected);
        EXPECT_EQ(permission.requests, asked);
    }
    // The sound server's permission grants access without a server running. The temporary object
    // lives until the end of the full expression, so the reference stays valid during the call.
    EXPECT_TRUE(RecordingController::requestMicrophoneAccess(*std::make_shared<SoundServerMicrophonePermission>()));
}

}  // namespace
}  // namespace quorvel
