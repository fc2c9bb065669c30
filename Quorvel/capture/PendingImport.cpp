/*
 * Ties a marker file to an object's lifetime: construction creates, locks and flushes it,
 * destruction removes it, and a later sweep deals with markers whose process was killed in
 * between.
 */
#include "Quorvel/capture/PendingImport.hpp"

#include <fcntl.h>

#include "Platform/files/AbandonedMarks.hpp"
#include "Platform/files/FolderFlush.hpp"

namespace quorvel {

PendingImport::PendingImport(const std::filesystem::path& storedFile)
    : marker_(storedFile.parent_path() / (std::string(prefix) + storedFile.filename().string())) {
    std::error_code error;
    // O_EXCL makes an existing marker a failure instead of sharing it. The marker for "a.m4a" is
    // ".importing-a.m4a".
    lock_ = platform::FileLock::tryTake(marker_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, error);
    if (!lock_)
        throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                                "cannot create " + marker_.string());
    // The marker is on the disk before the copy's rename can be.
    platform::flushFolder(marker_.parent_path());
}

PendingImport::~PendingImport() {
    std::error_code ignored;
    // Members are destroyed after this body, so the marker is removed while its lock is still
    // held.
    std::filesystem::remove(marker_, ignored);
}

void PendingImport::removeAbandoned(const std::filesystem::path& audioFolder,
                                    const std::function<bool(const std::string& name)>& inUse) {
    const auto removeOne = [&](const std::filesystem::path& marker, const std::string& name) {
        std::error_code ignored;
        try {
            // The audio goes before its marker: after a kill between the two, the marker is still
            // there for the next sweep to finish the work.
            if (!inUse(name)) std::filesystem::remove(audioFolder / name, ignored);
        } catch (const std::exception&) {
            return false;
        }
        std::filesystem::remove(marker, ignored);
        return true;
    };
    platform::AbandonedMarks::visit(audioFolder, prefix, removeOne);
}

}  // namespace quorvel
