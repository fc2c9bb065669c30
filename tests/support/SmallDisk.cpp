#include "support/SmallDisk.hpp"

#include <sys/mount.h>

#include <string>

namespace quorvel::testing {

SmallDisk::SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Lazily: a file a failed test left open must not keep the mount.
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

}  // namespace quorvel::testing
