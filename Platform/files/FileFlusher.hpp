#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace quorvel::platform {

// Flushes one open file to the disk every few seconds, on a thread of its own, so that whoever
// writes it (a capture thread) never waits for the disk, and a power cut or a failing disk loses at
// most the last few seconds of it. The first flush also flushes the two folders above the file, so
// that the file itself is found again. The flusher works on a duplicate of the descriptor, which its
// thread closes when it ends, so the writer may close its own at any time. Going, it starts no flush
// and waits for none: a flush under way finishes on its own, after the writer has moved on, and its
// failure is then told to no one.
class FileFlusher {
public:
    static constexpr std::chrono::milliseconds defaultInterval{2000};

    // Throws std::system_error when the descriptor cannot be duplicated or its thread cannot start.
    FileFlusher(int descriptor, std::filesystem::path path, std::chrono::milliseconds interval = defaultInterval);
    ~FileFlusher();
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;

    // The error of a flush that failed since the last call, once; none while every flush ended well.
    // Safe from any thread.
    std::error_code takeFailure();

private:
    // What the thread shares with the flusher; the thread keeps it for as long as it runs.
    struct State {
        int descriptor = -1;  // the duplicate, closed by the thread
        std::filesystem::path path;
        std::chrono::milliseconds interval{};
        bool foldersFlushed = false;  // only the thread touches it
        std::atomic<int> failure{0};
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);
    static void flush(State& state);

    std::shared_ptr<State> state_;
};

}  // namespace quorvel::platform
