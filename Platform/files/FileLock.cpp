#include "Platform/files/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace quorvel::platform {

namespace {

std::atomic<FileLock::LockCall> lockCall{&::flock};

}  // namespace

std::optional<FileLock> FileLock::tryTake(const std::filesystem::path& path, int openFlags, std::error_code& error) {
    error.clear();
    const int descriptor = ::open(path.c_str(), openFlags | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    FileLock lock(descriptor, true);
    int result = 0;
    while ((result = lockCall.load()(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno == ENOLCK) {
        lock.excludesOthers_ = false;
    } else if (result != 0) {
        if (errno != EWOULDBLOCK) error = std::error_code(errno, std::generic_category());
        // A file that this call made and cannot hold would stay behind with nobody to remove it.
        std::error_code ignored;
        if (openFlags & O_EXCL) std::filesystem::remove(path, ignored);
        return std::nullopt;
    }
    // The holder before us may have removed the file: a lock on a name that is gone guards nothing.
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(descriptor, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino)
        return std::nullopt;
    return lock;
}

FileLock::LockCall FileLock::replaceLockCall(LockCall call) { return lockCall.exchange(call); }

FileLock::FileLock(FileLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), excludesOthers_(other.excludesOthers_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        excludesOthers_ = other.excludesOthers_;
    }
    return *this;
}

FileLock::~FileLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace quorvel::platform
