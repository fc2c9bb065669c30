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
    std::filesystem::create_symlink(root.path() / "outside.m4a", library / "Audio" / "out.m4a");
    std::filesystem::create_symlink(library / "Audio", library / "Sounds");
    struct Case {
        std::string stored;
        std::optional<std::filesystem::path> expected;
    };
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

}  // namespace
}  // namespace quorvel
