/*
 * Checks that what is written through PartialFile reaches its final name on commit and not before,
 * and that a file lock tells a live temporary file from an abandoned one. The tests go from a
 * plain commit or drop, through the answers FileLock gives, to a real helper process killed during
 * a mixdown. Some blocks hold an object that makes the lock call give a chosen answer for as long
 * as the block lasts. The small helpers look at the folder from outside, as another program would.
 */
#include "Platform/files/PartialFile.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/media/CafWriter.hpp"
#include "support/CaptureHelperProcess.hpp"
#include "support/LockCallAnswering.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A set, because directory iteration has no fixed order and the tests compare whole folders.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.insert(entry.path().filename().string());
    return result;
}

std::size_t partialFiles(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& name : names(folder)) count += PartialFile::isPartialName(name) ? 1 : 0;
    return count;
}

TEST(PartialFile, TheDestinationAppearsOnlyComplete) {
    TemporaryFolder folder;
    const auto destination = folder.path() / "meeting.m4a";
    std::ofstream(destination) << "old";
    {
        // The block ends before the last checks, so they also cover the destructor: after a commit
        // it must leave the new file in place.
        PartialFile partial(destination);
        partial.write("new ");
        partial.write("audio");
        EXPECT_EQ(contents(destination), "old");
        // In the same folder the temporary file is on the destination's file system, without which
        // a rename cannot swap it in as one step.
        EXPECT_EQ(partial.path().parent_path(), folder.path());
        EXPECT_TRUE(PartialFile::isPartialName(partial.path().filename().string()));
        EXPECT_EQ(partial.path().extension(), ".m4a");
        // The written bytes are in the file before the commit, not held back in a buffer of the
        // object.
        EXPECT_EQ(contents(partial.path()), "new audio");
        partial.commit();
    }
    EXPECT_EQ(contents(destination), "new audio");
    EXPECT_EQ(names(folder.path()), std::set<std::string>{"meeting.m4a"});
}

TEST(PartialFile, WithoutCommitNothingIsLeft) {
    TemporaryFolder folder;
    {
        PartialFile partial(folder.path() / "meeting.m4a");
        partial.write("half");
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // The file is created by the constructor, so a missing folder is reported before anything is
    // written.
    EXPECT_THROW(PartialFile(folder.path() / "missing" / "meeting.m4a"), std::system_error);
}

TEST(PartialFile, OnlyTemporaryFilesNobodyWritesAreRemoved) {
    TemporaryFolder folder;
    // What a killed writer leaves: a temporary name whose lock nobody holds.
    std::ofstream(folder.path() / ".partial-Xk3j9QaZ-A.m4a") << "half";
    // These names must survive the clean-up: one without the temporary prefix, one that is hidden
    // but lacks the prefix, and one that has the word without the leading dot.
    std::ofstream(folder.path() / "B.m4a") << "complete";
    std::ofstream(folder.path() / ".hidden") << "not ours";
    std::ofstream(folder.path() / "partial-C.m4a") << "complete, not hidden";
    // Stays in scope through the clean-up, since its held lock is what keeps its temporary file
    // from being removed.
    PartialFile live(folder.path() / "D.m4a");
    live.write("being written");

    PartialFile::removeAbandoned(folder.path());
    EXPECT_EQ(names(folder.path()),
              (std::set<std::string>{"B.m4a", ".hidden", "partial-C.m4a", live.path().filename().string()}));
    // A folder that does not exist has nothing to clean and must not throw.
    PartialFile::removeAbandoned(folder.path() / "missing");
}

TEST(FileLock, IsTakenOnceUntilItsHolderLetsGo) {
    TemporaryFolder folder;
    const auto path = folder.path() / "session.lock";
    std::error_code error;
    auto first = FileLock::tryTake(path, O_RDWR | O_CREAT, error);
    ASSERT_TRUE(first) << error.message();
    // Both tries come from one process, so the lock has to belong to the open file, not to the
    // process. An empty result with no error set means that another holder has it.
    EXPECT_FALSE(FileLock::tryTake(path, O_RDWR | O_CREAT, error));
    EXPECT_FALSE(error);
    first.reset();
    EXPECT_TRUE(FileLock::tryTake(path, O_RDWR | O_CREAT, error));
    EXPECT_FALSE(FileLock::tryTake(folder.path() / "missing" / "session.lock", O_RDWR | O_CREAT, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// "Held by another" only when the system says so; where the file system has no locks the lock is
// taken without excluding anyone; any other failure is an error. A file the call made and could
// not lock goes again.
TEST(FileLock, OnlyWouldBlockMeansHeldByAnother) {
    TemporaryFolder folder;
    const auto path = folder.path() / "session.lock";
    std::error_code error;
    {
        testing::WithoutFileLocks noLocks;
        // O_EXCL makes the call fail unless it creates the file itself. The lock is declared after
        // noLocks and so goes first, while the lock call is still being answered.
        auto lock = FileLock::tryTake(path, O_RDWR | O_CREAT | O_EXCL, error);
        ASSERT_TRUE(lock) << error.message();
        EXPECT_FALSE(error);
        EXPECT_FALSE(lock->excludesOthers());
        EXPECT_TRUE(FileLock::tryTake(path, O_RDWR | O_CREAT, error)) << "no lock keeps a second open out";
        // The next block creates the file with O_EXCL again, which would fail if this one were
        // still there.
        fs::remove(path);
    }
    {
        testing::LockCallAnswering<EWOULDBLOCK> held;
        EXPECT_FALSE(FileLock::tryTake(path, O_RDWR | O_CREAT | O_EXCL, error));
        EXPECT_FALSE(error);
        EXPECT_FALSE(fs::exists(path));
    }
    {
        testing::LockCallAnswering<EIO> failing;
        EXPECT_FALSE(FileLock::tryTake(path, O_RDWR | O_CREAT | O_EXCL, error));
        EXPECT_EQ(error, std::errc::io_error);
        EXPECT_FALSE(fs::exists(path));
    }
    // With the simulated answers gone the real lock call decides, and it must exclude others
    // again.
    auto lock = FileLock::tryTake(path, O_RDWR | O_CREAT, error);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->excludesOthers());
}

// Without file locks a file is written and committed as anywhere else; a lock that fails otherwise
// fails the write at once, and no temporary file is left behind either way.
TEST(PartialFile, WithoutFileLocksWritesAndOnAFailedLockLeavesNothing) {
    TemporaryFolder folder;
    const auto destination = folder.path() / "meeting.json";
    {
        testing::WithoutFileLocks noLocks;
        PartialFile partial(destination);
        partial.write("{}");
        partial.commit();
    }
    EXPECT_EQ(contents(destination), "{}");
    {
        testing::LockCallAnswering<EIO> failing;
        EXPECT_THROW(PartialFile{folder.path() / "other.json"}, std::system_error);
    }
    EXPECT_EQ(partialFiles(folder.path()), 0u);
    EXPECT_FALSE(fs::exists(folder.path() / "other.json"));
}

// A mixdown killed part-way leaves no file under the meeting's name, only a temporary file that
// the clean-up takes away.
TEST(PartialFile, AMixdownKilledPartWayLeavesOnlyWhatTheCleanUpRemoves) {
    TemporaryFolder folder;
    const auto session = folder.path() / "session";
    const auto audio = folder.path() / "Audio";
    fs::create_directories(session);
    fs::create_directories(audio);
    {
        // Five minutes: the mixdown takes long enough to be caught at it.
        CafWriter microphone(session / AudioCaptureSession::microphoneFileName, 48000);
        // One minute at 48 kHz is 2,880,000 samples; written five times it makes the five minutes.
        // The writer is closed by the end of the block, before the helper reads its file.
        std::vector<float> tone(48000 * 60);
        for (std::size_t index = 0; index < tone.size(); ++index) tone[index] = index % 100 < 50 ? 0.2f : -0.2f;
        for (int minute = 0; minute < 5; ++minute) microphone.write(tone.data(), tone.size());
    }
    const auto destination = audio / "6F1C2B0E-1111-4A2B-8C3D-000000000001.m4a";
    testing::CaptureHelperProcess helper(QUORVEL_CAPTURE_HELPER, {"--mixdown", session.string(), destination.string()});
    // Killed as soon as it has begun to write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The first entry in the folder shows that writing has begun. If none comes, the deadline ends
    // the wait and the count of temporary files below fails.
    while (fs::is_empty(audio) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    helper.kill(SIGKILL);
    // 137 here proves that the signal ended the helper; had the mixdown finished first, the test
    // would stop here. SIGKILL cannot be caught, so no destructor tidied up, while the system
    // dropped the lock.
    ASSERT_EQ(helper.wait(), 128 + SIGKILL);

    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(partialFiles(audio), 1u);
    PartialFile::removeAbandoned(audio);
    EXPECT_TRUE(fs::is_empty(audio));
}

}  // namespace
}  // namespace quorvel::platform
