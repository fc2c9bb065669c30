#include "Quorvel/capture/PendingImport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace quorvel {

namespace {

// The marker is on the disk before the copy's rename can be.
void flushFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

PendingImport::PendingImport(const std::filesystem::path& storedFile)
    : marker_(storedFile.parent_path() / (std::string(prefix) + storedFile.filename().string())) {
    std::error_code error;
    lock_ = platform::FileLock::tryTake(marker_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, error);
    if (!lock_)
        throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                                "cannot create " + marker_.string());
    flushFolder(marker_.parent_path());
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
        // Its import holds the lock for as long as it runs; a free lock means an import that died.
        const auto lock = platform::FileLock::tryTake(marker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
        if (!lock) continue;
        const std::string name = marker.filename().string().substr(prefix.size());
        try {
            if (!name.empty() && !inUse(name)) std::filesystem::remove(audioFolder / name, error);
        } catch (const std::exception&) {
            return;
        }
        std::filesystem::remove(marker, error);
    }
}

}  // namespace quorvel
