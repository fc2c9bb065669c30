/*
 * Strips the write bits from a file and, for root, binds the file onto itself and remounts that
 * bind read-only. The first mount step that fails ends the chain and leaves its reason for
 * failure(). Destruction detaches the bind before it puts the saved permissions back.
 */
#include "support/ReadOnlyFile.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvel::testing {

namespace {

namespace fs = std::filesystem;

// Reads errno, so call it before anything else can change it.
std::string failed(const char* what) { return std::string(what) + ": " + std::generic_category().message(errno); }

}  // namespace

ReadOnlyFile::ReadOnlyFile(fs::path file) : file_(std::move(file)), permissions_(fs::status(file_).permissions()) {
    fs::permissions(file_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (::geteuid() != 0) return;
    // Private first, so that the bind mount never shows in the namespace the thread came from.
    if (::unshare(CLONE_NEWNS) != 0) {
        failure_ = failed("a mount namespace of its own");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure_ = failed("private mounts");
    } else if (::mount(file_.c_str(), file_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failure_ = failed("a bind mount");
    } else {
        // Set before the remount, so that the destructor also detaches a bind whose remount
        // failed.
        mounted_ = true;
        if (::mount(nullptr, file_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            failure_ = failed("a read-only bind mount");
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (mounted_) ::umount2(file_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(file_, permissions_, fs::perm_options::replace, ignored);
}

}  // namespace quorvel::testing
