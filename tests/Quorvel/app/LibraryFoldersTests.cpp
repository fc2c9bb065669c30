/*
 * Checks where `LibraryFolders` puts the library and the models, and how it creates and removes
 * those folders on a real file system. `forRun` turns a test-run flag, an environment and a
 * process identifier into paths; `ensureFolders` then creates them, and `removeTemporaryLibrary`
 * deletes a test run's library. The fixture points the environment into a temporary root, and the
 * tests compare listings of that root before and after the calls.
 */
#include "Quorvel/app/LibraryFolders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::fakeEnvironment;
using quorvel::testing::TemporaryFolder;

// Lists what lies below `root` as relative paths, folders with a trailing slash, so a file `Audio`
// and a folder `Audio/` compare as different. A missing root gives the same empty set as an empty
// folder, so tests that need to tell these apart also check existence.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    if (!fs::exists(fs::symlink_status(root))) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return entries;
}

// Uses `lstat`, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class LibraryFoldersTests : public ::testing::Test {
protected:
    Environment environment() const {
        return fakeEnvironment({{"HOME", (root.path() / "home").string()},
                                {"XDG_DATA_HOME", (root.path() / "data").string()},
                                {"TMPDIR", (root.path() / "tmp").string()}});
    }
    // The identifier only has to differ between runs, not belong to a live process: 4242 gives
    // `tmp/QuorvelTests-4242`. One test can therefore act as several runs side by side.
    LibraryFolders testRun(int processIdentifier = 4242) const {
        return LibraryFolders::forRun(true, environment(), processIdentifier);
    }
    // Only `tmp` exists at the start. Tests that place something at the library's path themselves
    // need this parent, while `data` is left for `ensureFolders` to create.
    void SetUp() override { fs::create_directories(root.path() / "tmp"); }

    TemporaryFolder root;
};

TEST_F(LibraryFoldersTests, ApplicationSupportFollowsTheDataFolder) {
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path expected;
    };
    // An empty or relative `XDG_DATA_HOME` counts as unset: with `data` the result is
    // `/home/u/.local/share/Quorvel`, not a folder relative to the working directory.
    const std::vector<Case> cases{
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/Quorvel"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/Quorvel"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quorvel"},
        {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quorvel"},
    };
    for (const auto& c : cases) {
        // Only paths are asked for here, so `/data` and `/home/u` need not exist. The identifier 7
        // must not show up in an ordinary run's paths.
        const auto ordinary = LibraryFolders::forRun(false, fakeEnvironment(c.environment), 7);
        EXPECT_EQ(ordinary.applicationSupportFolder(), c.expected);
        EXPECT_EQ(ordinary.libraryFolder(), c.expected);
        EXPECT_FALSE(ordinary.libraryIsTemporary());
        EXPECT_EQ(ordinary.modelsFolder(), c.expected / "Models");
    }
}

TEST_F(LibraryFoldersTests, TestRunsHaveTheirOwnLibraryAndShareTheModels) {
    const auto first = testRun(4242), second = testRun(4343);
    EXPECT_EQ(first.libraryFolder(), root.path() / "tmp" / "QuorvelTests-4242");
    EXPECT_EQ(second.libraryFolder(), root.path() / "tmp" / "QuorvelTests-4343");
    EXPECT_TRUE(first.libraryIsTemporary());
    EXPECT_EQ(first.modelsFolder(), root.path() / "data" / "Quorvel" / "Models");
    EXPECT_EQ(first.modelsFolder(), second.modelsFolder());
    EXPECT_EQ(first.databaseFile(), first.libraryFolder() / "Library.sqlite");
    EXPECT_EQ(first.recordingInProgressFolder(), first.libraryFolder() / "Recording In Progress");
    // With no `TMPDIR` the temporary library falls back to `/tmp`. `ensureFolders` is not called
    // on this one, so the test leaves nothing there.
    EXPECT_EQ(LibraryFolders::forRun(true, fakeEnvironment({{"HOME", "/h"}}), 5).libraryFolder(),
              "/tmp/QuorvelTests-5");

    first.ensureFolders();
    second.ensureFolders();
    EXPECT_EQ(tree(first.libraryFolder()), (std::set<std::string>{"Audio/", "Exports/", "Recording In Progress/"}));
    EXPECT_EQ(tree(second.libraryFolder()), tree(first.libraryFolder()));
    // The models are the one thing a test run creates outside its temporary library.
    EXPECT_EQ(tree(root.path() / "data"), (std::set<std::string>{"Quorvel/", "Quorvel/Models/"}));
    EXPECT_EQ(modeOf(first.libraryFolder()), 0700u);
}

TEST_F(LibraryFoldersTests, OrdinaryRunKeepsEverythingUnderApplicationSupport) {
    const auto ordinary = LibraryFolders::forRun(false, environment(), 4242);
    ordinary.ensureFolders();
    EXPECT_EQ(tree(root.path() / "data" / "Quorvel"),
              (std::set<std::string>{"Audio/", "Exports/", "Recording In Progress/", "Models/"}));
    EXPECT_TRUE(tree(root.path() / "tmp").empty());
    // Removal is refused for an ordinary run, whose library holds the user's own data.
    EXPECT_FALSE(ordinary.removeTemporaryLibrary());
    EXPECT_TRUE(fs::exists(ordinary.libraryFolder()));
}

TEST_F(LibraryFoldersTests, ExistingFoldersAreKeptAsTheyAre) {
    const auto folders = testRun();
    folders.ensureFolders();
    // Written before the time is read, because adding an entry to a folder changes that folder's
    // modification time.
    std::ofstream(folders.audioFolder() / "meeting.m4a") << "audio";
    const auto before = tree(folders.libraryFolder());
    const auto modified = fs::last_write_time(folders.audioFolder());
    folders.ensureFolders();
    EXPECT_EQ(tree(folders.libraryFolder()), before);
    // An unchanged time shows that no entry was added to or removed from the folder, which an
    // equal listing alone would miss if something were deleted and made again.
    EXPECT_EQ(fs::last_write_time(folders.audioFolder()), modified);
}

TEST_F(LibraryFoldersTests, StopsAtTheFirstFolderThatCannotBeCreated) {
    const auto folders = testRun();
    // Made by hand as a private folder, so the library itself is accepted and the failure comes
    // from `Audio`.
    ASSERT_EQ(mkdir(folders.libraryFolder().c_str(), 0700), 0);
    std::ofstream(folders.audioFolder()) << "a file named Audio";
    try {
        folders.ensureFolders();
        FAIL() << "a file in the place of Audio must fail";
    } catch (const FolderError& error) {
        EXPECT_EQ(error.folder(), folders.audioFolder());
        EXPECT_NE(error.description().find("Audio"), std::string::npos) << error.description();
    }
    // No slash: this is still the file. `Exports/` is absent as well, so creation did not carry on
    // past the failure.
    EXPECT_EQ(tree(folders.libraryFolder()), (std::set<std::string>{"Audio"}));
    EXPECT_FALSE(fs::exists(folders.modelsFolder()));
}

TEST_F(LibraryFoldersTests, AnExistingTemporaryLibraryIsUsedOnlyWhenItIsOurPrivateFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool accepted;
    };
    const auto outside = root.path() / "outside";
    fs::create_directories(outside);
    // The mode is set by `chmod` because `mkdir` applies the umask: with 022, a requested 0777
    // would become 0755 and the case would test an accepted folder.
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const fs::path& path) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
        };
    };
    // Write permission for group or others decides, not read permission: 0755 passes, while 0770
    // and 0703 fail. The sticky bit in 01777 does not make up for it.
    const std::vector<Case> cases{
        {"private folder", folderWithMode(0700), true},
        {"readable by others", folderWithMode(0755), true},
        {"writable by the group", folderWithMode(0770), false},
        {"writable by others", folderWithMode(0703), false},
        {"writable by everyone", folderWithMode(0777), false},
        {"sticky and writable by everyone", folderWithMode(01777), false},
        {"symbolic link to a folder of ours",
         [&](const fs::path& path) { fs::create_directory_symlink(outside, path); }, false},
        {"dangling symbolic link", [&](const fs::path& path) { fs::create_symlink(root.path() / "nowhere", path); },
         false},
        {"a file in its place", [](const fs::path& path) { std::ofstream(path) << "x"; }, false},
    };
    // Each case gets its own identifier, from 101 on, and so a library path that no earlier case
    // has touched.
    int processIdentifier = 100;
    for (const auto& c : cases) {
        const auto folders = testRun(++processIdentifier);
        c.prepare(folders.libraryFolder());
        if (c.accepted) {
            EXPECT_NO_THROW(folders.ensureFolders()) << c.name;
        } else {
            try {
                folders.ensureFolders();
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const FolderError& error) {
                // The error names the library and not a folder in it, so the check comes before
                // anything is created inside.
                EXPECT_EQ(error.folder(), folders.libraryFolder()) << c.name;
            }
        }
        EXPECT_TRUE(tree(outside).empty()) << c.name << ": nothing may be created through a link";
        EXPECT_FALSE(fs::exists(root.path() / "nowhere")) << c.name;
    }
}

TEST_F(LibraryFoldersTests, AnExistingTemporaryLibraryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const auto folders = testRun();
    ASSERT_EQ(mkdir(folders.libraryFolder().c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only reason left to refuse the folder.
    ASSERT_EQ(chown(folders.libraryFolder().c_str(), 65534, 65534), 0);
    EXPECT_THROW(folders.ensureFolders(), FolderError);
    EXPECT_FALSE(folders.removeTemporaryLibrary());
    EXPECT_TRUE(fs::exists(folders.libraryFolder()));
}

TEST_F(LibraryFoldersTests, RemovingTheTemporaryLibraryNeverFollowsLinks) {
    const auto outside = root.path() / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep" / "precious.txt") << "keep me";

    const auto folders = testRun();
    folders.ensureFolders();
    std::ofstream(folders.audioFolder() / "meeting.m4a") << "audio";
    // One link to a folder and one to a file, at different depths: removal has to delete the links
    // themselves and leave `precious.txt` behind them.
    fs::create_directory_symlink(outside / "keep", folders.audioFolder() / "link");
    fs::create_symlink(outside / "keep" / "precious.txt", folders.libraryFolder() / "file-link");
    EXPECT_TRUE(folders.removeTemporaryLibrary());
    // `symlink_status` does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders.libraryFolder())));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
    EXPECT_TRUE(folders.removeTemporaryLibrary()) << "already gone";

    // A link in the library's own place is left alone, and so is what it points to.
    const auto linked = testRun(4343);
    fs::create_directory_symlink(outside, linked.libraryFolder());
    EXPECT_FALSE(linked.removeTemporaryLibrary());
    EXPECT_TRUE(fs::is_symlink(linked.libraryFolder()));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
}

TEST_F(LibraryFoldersTests, ProcessFoldersAreThoseOfATestRun) {
    // Unlike the other tests, this one uses the real environment and identifier of the test
    // program. The equal addresses below show that repeated calls return the same object.
    const auto& folders = LibraryFolders::process();
    EXPECT_TRUE(folders.libraryIsTemporary());
    EXPECT_EQ(folders.libraryFolder().filename(), "QuorvelTests-" + std::to_string(getpid()));
    EXPECT_EQ(&folders, &LibraryFolders::process());
}

}  // namespace
}  // namespace quorvel
