#include "Quorvel/capture/PendingImport.hpp"

#include <fcntl.h>

#include <vector>

#include "Platform/files/FolderFlush.hpp"
#include "Platform/files/PlainFileName.hpp"

namespace quorvel {

PendingImport::PendingImport(const std::filesystem::path& storedFile)
    : marker_(storedFile.parent_path() / (std::string(prefix) + storedFile.filename().string())) {
    std::error_code error;
    lock_ = platform::FileLock::tryTake(marker_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, error);
    if (!lock_)
        throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                                "cannot create " + marker_.string());
    // The marker is on the disk before the copy's rename can be.
    platform::flushFolder(marker_.parent_path());
}

PendingImport::~PendingImport() {
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);
}

void PendingImport::removeAbandoned(const std::filesystem::path& audioFolder,
                                    const std::function<bool(const std::string& name)>& inUse) {
    std::error_code error;
    std::vector<std::filesystem::path> markers;
    for (const auto& entry : std::filesystem::directory_iterator(audioFolder, error))
        if (entry.path().filename().string().starts_with(prefix)) markers.push_back(entry.path());
    for (const auto& marker : markers) {
        // Its import holds the lock for as long as it runs; a free lock means an import that died. A
        // lock that keeps no one out tells nothing: the import may run on another computer.
        const auto lock = platform::FileLock::tryTake(marker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
        if (!lock || !lock->excludesOthers()) continue;
        // Not a marker of ours: it could name the folder itself, or the one above.
        const std::string name = marker.filename().string().substr(prefix.size());
        if (!platform::isPlainFileName(name)) continue;
        try {
            if (!inUse(name)) std::filesystem::remove(audioFolder / name, error);
        } catch (const std::exception&) {
            return;
        }
        std::filesystem::remove(marker, error);
    }
}

}  // namespace quorvel
