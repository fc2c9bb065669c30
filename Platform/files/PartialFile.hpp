#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "Platform/files/FileLock.hpp"

namespace quorvel::platform {

// A file written under a hidden temporary name beside its destination and renamed to it only when
// complete, so the destination's name never shows a half-written file. The temporary file is
// locked while it is written: one that a kill left behind is told apart from one being written.
class PartialFile {
public:
    // Creates the temporary file in the destination's folder; throws std::system_error.
    explicit PartialFile(std::filesystem::path destination);
    // Removes the temporary file unless it was committed.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Where a writer of its own (FFmpeg) writes.
    const std::filesystem::path& path() const { return path_; }
    // Appends `bytes` through the open file; throws std::system_error.
    void write(std::string_view bytes);

    // Flushes the file to the disk and renames it to the destination, replacing a file there;
    // throws std::system_error (a full disk may only show here).
    void commit();

    // A fresh temporary name for `destination`, in its folder; also for a file that is to be
    // removed at the next clean-up.
    static std::filesystem::path temporaryPath(const std::filesystem::path& destination);
    // Whether `name` is one of these temporary names.
    static bool isPartialName(std::string_view name);
    // Removes the temporary files in `folder` that nobody is writing any more, and none where locks keep
    // no one out; errors are ignored.
    static void removeAbandoned(const std::filesystem::path& folder);

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    FileLock lock_;
    bool committed_ = false;
};

// The system's error for a disk, or a quota, without room for what was written.
bool isDiskFull(const std::error_code& error);

}  // namespace quorvel::platform
