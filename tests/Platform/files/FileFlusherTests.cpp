#include "Platform/files/FileFlusher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/SlowDisk.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::SlowDisk;
using testing::TemporaryFolder;

// Waits until `condition` holds, for at most `limit`.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int openFile(const std::filesystem::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); }

// On a disk whose syncs take a second, the writer's end (the flusher going, its descriptor closed) waits
// for none of them: the flush under way ends on its own, on the flusher's own descriptor.
TEST(FileFlusher, GoingWaitsForNoFlushUnderWay) {
    TemporaryFolder folder;
    const int descriptor = openFile(folder.path() / "audio.caf");
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "data", 4), 4);
    SlowDisk disk(1s);
    auto flusher = std::make_unique<FileFlusher>(descriptor, folder.path() / "audio.caf", 10ms);
    ASSERT_TRUE(waitUntil([&] { return disk.syncs() > 0; })) << "a flush began";

    const auto before = std::chrono::steady_clock::now();
    flusher.reset();
    ::close(descriptor);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
}

// A flush that fails is told once, whoever asks, also when the writer has closed its own descriptor.
TEST(FileFlusher, AFailedFlushIsToldOnce) {
    TemporaryFolder folder;
    const int descriptor = openFile(folder.path() / "audio.caf");
    ASSERT_GE(descriptor, 0);
    FileFlusher flusher(descriptor, folder.path() / "audio.caf", 10ms);
    ::close(descriptor);
    {
        SlowDisk failing(0ms, EIO);
        ASSERT_TRUE(waitUntil([&] { return failing.syncs() > 0; }));
    }
    std::error_code failure;
    ASSERT_TRUE(waitUntil([&] { return bool(failure = flusher.takeFailure()); }));
    EXPECT_EQ(failure, std::error_code(EIO, std::generic_category()));
    // Once the flushes begun before the disk came back have ended, the later ones end well.
    std::this_thread::sleep_for(50ms);
    flusher.takeFailure();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(flusher.takeFailure());
}

}  // namespace
}  // namespace quorvel::platform
