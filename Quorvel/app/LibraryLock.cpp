#include "Quorvel/app/LibraryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "Quorvel/app/FolderError.hpp"

namespace quorvel {

std::string LibraryLock::inUseMessage(const std::filesystem::path& folder) {
    return "Quorvel is running already with the library in \u201c" + folder.string() +
           "\u201d, in another session or on another computer. Quit it there, then start Quorvel again.";
}

std::optional<LibraryLock> LibraryLock::take(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FolderError(folder, error);
    // Close-on-exec: a program we start (a file manager) must not keep the library locked after we end.
    const int descriptor = open((folder / fileName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throw FolderError::unusable(folder, std::error_code(errno, std::generic_category()));
    LibraryLock lock(descriptor);
    int result = 0;
    while ((result = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) return lock;
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw FolderError::unusable(folder, std::error_code(errno, std::generic_category()));
}

LibraryLock::LibraryLock(LibraryLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

LibraryLock& LibraryLock::operator=(LibraryLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

LibraryLock::~LibraryLock() {
    if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace quorvel
