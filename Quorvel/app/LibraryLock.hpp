#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

    // The lock of `folder` (made when missing), or none when another process holds it. Throws FolderError
    // when the folder or its lock file cannot be made, or the lock cannot be taken there.
    static std::optional<LibraryLock> take(const std::filesystem::path& folder);

    LibraryLock(LibraryLock&& other) noexcept;
    LibraryLock& operator=(LibraryLock&& other) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    ~LibraryLock();

private:
    explicit LibraryLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

}  // namespace quorvel
