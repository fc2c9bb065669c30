#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvel::platform {

// An exclusive advisory lock (flock) on one file, held until the object goes. Every other open of
// the file, in this process or another, finds it taken; the system lets it go when its holder dies.
// Where the file system has no locks (NFS without its lock service), the lock is taken without
// excluding anyone: the program then works as the only one on those files.
class FileLock {
public:
    // How the lock is asked of the system (flock's signature); tests put in one that answers as a
    // file system without locks does.
    using LockCall = int (*)(int descriptor, int operation);

    // Opens `path` with `openFlags` (O_CLOEXEC is added) and takes its lock without waiting.
    // Nothing when another open holds it, or when the file was removed or replaced while the lock
    // was taken; nothing with `error` set when the file cannot be opened or locked. A file that the
    // call made (O_EXCL) and could not lock is removed again.
    static std::optional<FileLock> tryTake(const std::filesystem::path& path, int openFlags, std::error_code& error);

    // Puts `call` in place of flock for every lock taken from now on; returns the one it replaces.
    static LockCall replaceLockCall(LockCall call);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // The open file, for writing through it.
    int descriptor() const { return descriptor_; }
    // False where the file system has no locks: then nothing keeps others out.
    bool excludesOthers() const { return excludesOthers_; }

private:
    FileLock(int descriptor, bool excludesOthers) : descriptor_(descriptor), excludesOthers_(excludesOthers) {}

    int descriptor_ = -1;
    bool excludesOthers_ = true;
};

}  // namespace quorvel::platform
