#include "Platform/files/FileActivity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileActivity, AWriterIsSeenUntilItClosesTheFile) {
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "memo.mp3";
    std::ofstream(file) << "frames";
    EXPECT_EQ(FileActivity::isOpenForWriting(file), false);
    const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(FileActivity::isOpenForWriting(file), true);
    ::close(writer);
    EXPECT_EQ(FileActivity::isOpenForWriting(file), false);
    EXPECT_EQ(FileActivity::isOpenForWriting(folder.path() / "missing.mp3"), std::nullopt);
    EXPECT_EQ(FileActivity::isOpenForWriting(folder.path()), std::nullopt);
}

// Asking takes a lease for a moment: a writer that opens the file just then waits for that moment, and the
// lease's break ends no program (SIGIO, its signal by default, would).
TEST(FileActivity, WritersOpeningWhileItIsAskedAreNeitherRefusedNorFatal) {
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "memo.mp3";
    std::ofstream(file) << "frames";
    std::atomic<bool> asking{true};
    std::atomic<int> opened{0}, refused{0};
    std::thread writer([&] {
        while (asking) {
            const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            (descriptor >= 0 ? opened : refused)++;
            if (descriptor >= 0) ::close(descriptor);
        }
    });
    int answers = 0;
    for (int attempt = 0; attempt < 20000; ++attempt)
        if (FileActivity::isOpenForWriting(file).has_value()) ++answers;
    asking = false;
    writer.join();
    EXPECT_EQ(answers, 20000);
    EXPECT_GT(opened, 0);
    EXPECT_EQ(refused, 0);
}

// A copy that keeps the source's times, or a file server whose clock runs behind, sets a file's times in the
// past; the time of its last change is still when this computer changed it.
TEST(FileActivity, TheLastChangeIsWhenThisComputerMadeItWhateverTheFilesTimesSay) {
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "memo.mp3";
    std::ofstream(file) << "frames";
    const timespec aYearAgo{::time(nullptr) - 365 * 24 * 3600, 0};
    const timespec times[2] = {aYearAgo, aYearAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_GT(fs::file_time_type::clock::now() - fs::last_write_time(file), 300 * 24h);

    const auto since = FileActivity::sinceLastChange(file);
    ASSERT_TRUE(since.has_value());
    EXPECT_LT(*since, 60s);
    EXPECT_EQ(FileActivity::sinceLastChange(folder.path() / "missing.mp3"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::platform
