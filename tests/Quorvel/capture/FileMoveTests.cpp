/*
 * Checks a move that must not overwrite: the tests build files in a temporary folder, call
 * moveWithoutReplacing and then look at both ends. A refused move returns false and leaves source
 * and destination as they were, while a successful one returns true and leaves the bytes at the
 * destination alone. The last test needs two file systems and skips itself without them.
 */
#include "Quorvel/capture/FileMove.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileMove, MovesWithinAFileSystem) {
    TemporaryFolder folder;
    std::ofstream(folder.path() / "a.m4a") << "audio";
    fs::create_directories(folder.path() / "archive");

    EXPECT_TRUE(FileMove::moveWithoutReplacing(folder.path() / "a.m4a", folder.path() / "archive/a.m4a"));
    EXPECT_FALSE(fs::exists(folder.path() / "a.m4a"));
    EXPECT_EQ(contents(folder.path() / "archive/a.m4a"), "audio");
}

TEST(FileMove, NeverReplacesAFileAtTheDestination) {
    TemporaryFolder folder;
    std::ofstream(folder.path() / "new.m4a") << "new";
    std::ofstream(folder.path() / "old.m4a") << "old";

    EXPECT_FALSE(FileMove::moveWithoutReplacing(folder.path() / "new.m4a", folder.path() / "old.m4a"));
    EXPECT_EQ(contents(folder.path() / "new.m4a"), "new");
    EXPECT_EQ(contents(folder.path() / "old.m4a"), "old");
}

TEST(FileMove, AFailedMoveLeavesTheSource) {
    TemporaryFolder folder;
    std::ofstream(folder.path() / "a.m4a") << "audio";

    EXPECT_FALSE(FileMove::moveWithoutReplacing(folder.path() / "a.m4a", folder.path() / "missing/a.m4a"));
    EXPECT_EQ(contents(folder.path() / "a.m4a"), "audio");
}

// Shared memory is its own file system here, as a synced folder mounted under the home often is.
TEST(FileMove, CopiesAcrossFileSystemsBeforeRemovingTheSource) {
    TemporaryFolder disk;
    const fs::path memory = fs::path("/dev/shm") / ("quorvel-move-" + disk.path().filename().string());
    struct stat diskInfo {
    }, memoryInfo{};
    // create_directories returns false for a folder that already exists, so a leftover of the same
    // name also leads to the skip. Equal st_dev numbers mean that both folders share one file
    // system, where the copy would go untested.
    if (!fs::create_directories(memory) || stat(disk.path().c_str(), &diskInfo) != 0 ||
        stat(memory.c_str(), &memoryInfo) != 0 || diskInfo.st_dev == memoryInfo.st_dev) {
        fs::remove_all(memory);
        GTEST_SKIP() << "no second file system to move across";
    }
    const std::string audio(300000, 'a');
    std::ofstream(memory / "a.m4a", std::ios::binary) << audio;
    std::ofstream(disk.path() / "taken.m4a") << "old";

    EXPECT_TRUE(FileMove::moveWithoutReplacing(memory / "a.m4a", disk.path() / "a.m4a"));
    EXPECT_FALSE(fs::exists(memory / "a.m4a"));
    EXPECT_EQ(contents(disk.path() / "a.m4a"), audio);

    std::ofstream(memory / "b.m4a") << "new";
    EXPECT_FALSE(FileMove::moveWithoutReplacing(memory / "b.m4a", disk.path() / "taken.m4a"));
    EXPECT_EQ(contents(memory / "b.m4a"), "new");
    EXPECT_EQ(contents(disk.path() / "taken.m4a"), "old");
    // The two entries are a.m4a and taken.m4a.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), {}), 2) << "no temporary copy left behind";
    // Unlike `disk`, this folder has no owner that deletes it. The checks above are EXPECTs, which
    // go on after a failure and so still reach this line.
    fs::remove_all(memory);
}

}  // namespace
}  // namespace quorvel
