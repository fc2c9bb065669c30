#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/files/FileLock.hpp"

namespace quorvel {

// Held by the one copy of the program that uses a library folder, for as long as it runs. A second copy
// on the same library but with another runtime folder (another session, a home shared between computers)
// finds it held and leaves the library alone: it would take the first copy's recording in progress for an
// interrupted one. The system lets go of the lock when the process ends, however it ends.
class LibraryLock {
public:
    static constexpr const char* fileName = ".lock";

    // What a copy that finds the library in use tells the user before it ends.
    static std::string inUseMessage(const std::filesystem::path& folder);
    // What a copy tells the user, once, when the library's file system has no locks: nothing keeps a second
    // copy out, and the start's clean-ups and recoveries, which could take another copy's work, are left out.
    static constexpr const char* withoutLocksTitle = "No file locks";
    static std::string withoutLocksMessage(const std::filesystem::path& folder);

    // The lock of `folder` (made when missing), or none when another process holds it. Throws FolderError
    // when the folder or its lock file cannot be made, or the lock cannot be taken there. Where the file
    // system has no locks it is taken without keeping anyone out (see excludesOthers).
    static std::optional<LibraryLock> take(const std::filesystem::path& folder);

    bool excludesOthers() const { return lock_.excludesOthers(); }

private:
    explicit LibraryLock(platform::FileLock lock) : lock_(std::move(lock)) {}

    platform::FileLock lock_;
};

}  // namespace quorvel
