/*
 * Checks which stored paths `fileInsideLibrary` accepts, against real folders and symbolic links
 * in a temporary root. Each case pairs a stored string with the resolved path expected back, or
 * `nullopt` for a refusal. The first test keeps the audio inside the library; the second links the
 * audio folder to another place.
 */
#include "Quorvel/app/LibraryFile.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

TEST(LibraryFile, OnlyPathsThatStayInsideTheLibraryResolve) {
    testing::TemporaryFolder root;
    const auto library = root.path() / "Library";
    std::filesystem::create_directories(library / "Audio");
    std::ofstream(root.path() / "outside.m4a") << "x";
    // The text of `Audio/out.m4a` stays inside the library but its target does not, so comparing
    // path text alone would let it through.
    std::filesystem::create_symlink(root.path() / "outside.m4a", library / "Audio" / "out.m4a");
    std::filesystem::create_symlink(library / "Audio", library / "Sounds");
    struct Case {
        std::string stored;
        std::optional<std::filesystem::path> expected;
    };
    // The accepted files are never created: a path resolves before its file exists. Links are
    // followed in the result, so `Sounds/C.m4a` comes back under `Audio`. `Audio/..` leads back to
    // the library folder itself, which does not count as a file inside it.
    const std::vector<Case> cases{
        {"Audio/A.m4a", library / "Audio" / "A.m4a"},
        {"Audio/./B.m4a", library / "Audio" / "B.m4a"},
        {"Sounds/C.m4a", library / "Audio" / "C.m4a"},
        {"Audio/../Audio/D.m4a", library / "Audio" / "D.m4a"},
        {"../outside.m4a", std::nullopt},
        {"Audio/../../outside.m4a", std::nullopt},
        {(root.path() / "outside.m4a").string(), std::nullopt},
        {"Audio/out.m4a", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"Audio/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fileInsideLibrary(library, c.stored), c.expected) << c.stored;
}

TEST(LibraryFile, AnAudioFolderLinkedElsewhereStaysInsideTheLibrary) {
    testing::TemporaryFolder root;
    const auto disk = root.path() / "disk";
    const auto audio = disk / "Quorvel Audio";
    const auto library = root.path() / "Library";
    std::filesystem::create_directories(audio);
    std::filesystem::create_directories(library);
    std::filesystem::create_symlink(audio, library / "Audio");
    std::filesystem::create_symlink(library, root.path() / "Linked Library");
    // Sits next to the link's target. By text `Audio/../beside.m4a` is `Library/beside.m4a`, but
    // through the link `..` means `disk`, where this file exists.
    std::ofstream(disk / "beside.m4a") << "x";
    std::filesystem::create_symlink(disk / "beside.m4a", audio / "out.m4a");
    struct Case {
        std::string stored;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases{
        {"Audio/A.m4a", audio / "A.m4a"},
        {"Audio/./B.m4a", audio / "B.m4a"},
        {"Library.sqlite", library / "Library.sqlite"},
        {"Audio/../beside.m4a", std::nullopt},
        {"Audio/out.m4a", std::nullopt},
        {"Audio", std::nullopt},
        {"Audio/..", std::nullopt},
    };
    // Also when the library folder itself is reached through a link.
    for (const auto& folder : {library, root.path() / "Linked Library"}) {
        for (const auto& c : cases)
            EXPECT_EQ(fileInsideLibrary(folder, c.stored), c.expected) << folder << " " << c.stored;
    }
}

}  // namespace
}  // namespace quorvel
