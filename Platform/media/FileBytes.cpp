/*
 * Reads a regular file at given offsets through one descriptor, held until destruction.
 */
#include "Platform/media/FileBytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::platform {

FileBytes::FileBytes(const std::filesystem::path& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode))
        size_ = static_cast<std::uint64_t>(status.st_size);
}

FileBytes::~FileBytes() {
    // A directory can open yet leave `size_` empty, so the descriptor itself is tested.
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool FileBytes::read(std::uint64_t offset, unsigned char* bytes, std::size_t count) const {
    if (!size_) return false;
    while (count > 0) {
        const ssize_t got = ::pread(descriptor_, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file's end: 10 bytes asked at offset 95 of 100 give 5, then 0, so the
        // result is false with `bytes` partly filled.
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace quorvel::platform
