/*
 * Moves a file to a name that must still be free, leaving it to the kernel to refuse a taken one
 * so that no gap opens between a check and the move. A plain rename is tried first. Only when it
 * reports that the two paths lie on different file systems does the copy take over, and that copy
 * ends in the same no-replace rename, now within the destination's folder.
 */
#include "Quorvel/capture/FileMove.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvel {

namespace {

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int& error) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Saved at once, because link can overwrite errno. If the link fails too, the error stays
    // EINVAL, so the caller doesn't take it for a move across file systems.
    error = errno;
    // File systems without the flag: a hard link refuses an existing name just the same.
    if (error == EINVAL && link(from.c_str(), to.c_str()) == 0) {
        // For a moment the file has both names. If the old one can't be dropped, the new one is
        // withdrawn.
        if (unlink(from.c_str()) == 0) return true;
        error = errno;
        unlink(to.c_str());
    }
    return false;
}

bool syncPath(const std::filesystem::path& path, int flags) {
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = fsync(descriptor) == 0;
    close(descriptor);
    return synced;
}

bool copyAcross(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // Lies in the destination's folder so that the last rename stays on one file system; "a.m4a"
    // gives ".a.m4a." and six characters chosen by mkstemp.
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) return false;
    close(descriptor);
    const std::filesystem::path temporary(pattern);

    std::error_code error;
    int renameError = 0;
    // The data is synced before the rename, so the final name never stands for a half-written copy
    // after a crash.
    const bool placed =
        std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing, error) &&
        syncPath(temporary, O_RDONLY) && renameWithoutReplacing(temporary, destination, renameError);
    if (!placed) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    // Flushes the new name itself before the source goes.
    syncPath(destination.parent_path(), O_RDONLY | O_DIRECTORY);
    return std::filesystem::remove(source, error);
}

}  // namespace

bool FileMove::moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
    int error = 0;
    if (renameWithoutReplacing(source, destination, error)) return true;
    return error == EXDEV && copyAcross(source, destination);
}

}  // namespace quorvel
