#include "Platform/files/FileActivity.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace quorvel::platform {
namespace {

// File systems whose files this kernel writes itself and stamps with its own clock. Network and FUSE file
// systems are not among them, nor anything unknown.
bool isKeptHere(int descriptor) {
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0) return false;
    constexpr unsigned long ntfs3 = 0x7366746e, bcachefs = 0xca451a4e, zfs = 0x2fc12fc1;
    static constexpr std::array<unsigned long, 14> local{EXT4_SUPER_MAGIC,
                                                         BTRFS_SUPER_MAGIC,
                                                         XFS_SUPER_MAGIC,
                                                         F2FS_SUPER_MAGIC,
                                                         TMPFS_MAGIC,
                                                         RAMFS_MAGIC,
                                                         MSDOS_SUPER_MAGIC,
                                                         EXFAT_SUPER_MAGIC,
                                                         ntfs3,
                                                         UDF_SUPER_MAGIC,
                                                         REISERFS_SUPER_MAGIC,
                                                         OVERLAYFS_SUPER_MAGIC,
                                                         bcachefs,
                                                         zfs};
    const auto type = static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul;
    return std::find(local.begin(), local.end(), type) != local.end();
}

struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

}  // namespace

std::optional<bool> FileActivity::isOpenForWriting(const std::filesystem::path& file) {
    // Never waits for another program's lease on the file.
    const Descriptor opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat status {};
    if (opened.value < 0 || ::fstat(opened.value, &status) != 0 || !S_ISREG(status.st_mode) ||
        !isKeptHere(opened.value))
        return std::nullopt;
    // The kernel grants a read lease only while no one has the file open for writing; it is given back at
    // once. A writer's open in between waits for that, and the lease's break is told with a signal that
    // is ignored unless handled, not with SIGIO, which would end the program.
    if (::fcntl(opened.value, F_SETSIG, SIGURG) != 0) return std::nullopt;
    if (::fcntl(opened.value, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(opened.value, F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) return true;
    return std::nullopt;
}

std::optional<std::chrono::nanoseconds> FileActivity::sinceLastChange(const std::filesystem::path& file) {
    const Descriptor opened{::open(file.c_str(), O_PATH | O_CLOEXEC)};
    struct stat status {};
    if (opened.value < 0 || ::fstat(opened.value, &status) != 0 || !isKeptHere(opened.value)) return std::nullopt;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    return std::max(std::chrono::nanoseconds(0),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - changed));
}

}  // namespace quorvel::platform
