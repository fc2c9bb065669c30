#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvel::platform {

// An exclusive advisory lock (flock) on one file, held until the object goes. Every other open of
// the file, in this process or another, finds it taken; the system lets it go when its holder dies.
class FileLock {
public:
    // Opens `path` with `openFlags` (O_CLOEXEC is added) and takes its lock without waiting.
    // Nothing when another open holds it, or when the file was removed or replaced while the lock
    // was taken; nothing with `error` set when the file cannot be opened.
    static std::optional<FileLock> tryTake(const std::filesystem::path& path, int openFlags, std::error_code& error);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // The open file, for writing through it.
    int descriptor() const { return descriptor_; }

private:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

}  // namespace quorvel::platform
