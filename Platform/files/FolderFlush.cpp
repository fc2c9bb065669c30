/*
 * Opens the folder itself read-only and calls fsync on that descriptor; one that won't open is
 * skipped.
 */
#include "Platform/files/FolderFlush.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quorvel::platform {

void flushFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace quorvel::platform
