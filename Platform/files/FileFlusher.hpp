#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvel::platform {

// Flushes one open file to the disk every few seconds, on a thread of its own, so that whoever
// writes it (a capture thread) never waits for the disk, and a power cut or a failing disk loses at
// most the last few seconds of it. The first flush also flushes the two folders above the file, so
// that the file itself is found again. The descriptor must stay open until the flusher goes; going,
// it waits for a flush under way but starts none, so that the writer's end never waits for the disk.
class FileFlusher {
public:
    static constexpr std::chrono::milliseconds defaultInterval{2000};

    // Throws std::system_error when its thread cannot start.
    FileFlusher(int descriptor, std::filesystem::path path, std::chrono::milliseconds interval = defaultInterval);
    ~FileFlusher();
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;

    // The error of a flush that failed since the last call, once; none while every flush succeeded.
    // Safe from any thread.
    std::error_code takeFailure();

private:
    void run();
    void flush();

    const int descriptor_;
    const std::filesystem::path path_;
    const std::chrono::milliseconds interval_;
    bool foldersFlushed_ = false;  // only the flusher's thread touches it
    std::atomic<int> failure_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is in place
};

}  // namespace quorvel::platform
