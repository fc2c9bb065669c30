#include "Quorvel/app/LibraryLock.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>

#include <fstream>

#include <gtest/gtest.h>

#include "Quorvel/app/FolderError.hpp"
#include "support/LockCallAnswering.hpp"
#include "support/TemporaryFolder.hpp"

extern char** environ;

namespace quorvel {
namespace {

// A process of its own, started as a file manager or a player would be: it gets every descriptor
// that is not closed on exec.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~ChildProcess() { end(); }

    bool running() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class LibraryLockTest : public ::testing::Test {
protected:
    testing::TemporaryFolder root;
    std::filesystem::path folder = root.path() / "data" / "Quorvel";
};

TEST_F(LibraryLockTest, OneHolderAtATimeUntilItLetsGo) {
    {
        auto first = LibraryLock::take(folder);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / LibraryLock::fileName));
        EXPECT_FALSE(LibraryLock::take(folder));
        // A moved lock is still held, once.
        LibraryLock moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(LibraryLock::take(folder));
    }
    EXPECT_TRUE(LibraryLock::take(folder));
}

// Another process holds it (flock(1) itself: its command runs without the lock); the lock goes when that
// process is killed, as in a crash.
TEST_F(LibraryLockTest, AnotherProcessHoldsItUntilItEnds) {
    std::filesystem::create_directories(folder);
    QProcess holder;
    holder.start("flock", {"--close", QString::fromStdString((folder / LibraryLock::fileName).string()), "-c",
                           "echo held; exec sleep 20"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");
    EXPECT_FALSE(LibraryLock::take(folder));
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(LibraryLock::take(folder));
}

TEST_F(LibraryLockTest, AProgramStartedMeanwhileDoesNotKeepIt) {
    auto lock = LibraryLock::take(folder);
    ASSERT_TRUE(lock);
    ChildProcess child({"sleep", "60"});
    ASSERT_TRUE(child.running());
    lock.reset();
    EXPECT_TRUE(LibraryLock::take(folder));
}

// A library on a file system without locks (NFS without its lock service) is used as if this copy were
// the only one, and the lock says so; a lock that fails otherwise is a folder error, never "in use".
TEST_F(LibraryLockTest, WithoutFileLocksTheLibraryIsUsedAsTheOnlyCopy) {
    {
        testing::WithoutFileLocks noLocks;
        const auto lock = LibraryLock::take(folder);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(lock->excludesOthers());
        EXPECT_NE(LibraryLock::withoutLocksMessage(folder).find(folder.string()), std::string::npos);
    }
    {
        testing::LockCallAnswering<EIO> failing;
        EXPECT_THROW(LibraryLock::take(folder), FolderError);
    }
    const auto lock = LibraryLock::take(folder);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->excludesOthers());
}

TEST_F(LibraryLockTest, AFolderThatCannotBeMadeIsAFolderError) {
    std::ofstream(root.path() / "data") << "a file where the folder would go";
    EXPECT_THROW(LibraryLock::take(folder), FolderError);
}

}  // namespace
}  // namespace quorvel
