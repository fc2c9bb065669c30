#include "Quorvel/app/PendingDelete.hpp"

#include <fcntl.h>

#include <system_error>
#include <vector>

#include "Platform/files/FolderFlush.hpp"
#include "Platform/files/PlainFileName.hpp"

namespace quorvel {

namespace {

constexpr int lockFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

std::filesystem::path markedPath(const std::filesystem::path& file) {
    return file.parent_path() / (std::string(PendingDelete::prefix) + file.filename().string());
}

platform::FileLock lockToDelete(const std::filesystem::path& file) {
    std::error_code error;
    auto lock = platform::FileLock::tryTake(file, lockFlags, error);
    if (!lock)
        throw std::system_error(error ? error : std::make_error_code(std::errc::device_or_resource_busy),
                                "cannot lock " + file.string());
    return std::move(*lock);
}

// Renames and takes the rename to the disk.
void moveDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to);
    platform::flushFolder(to.parent_path());
}

}  // namespace

PendingDelete::PendingDelete(const std::filesystem::path& file)
    : file_(file), marked_(markedPath(file)), lock_(lockToDelete(file)) {
    moveDurably(file_, marked_);
}

PendingDelete::~PendingDelete() {
    if (finished_) return;
    try {
        moveDurably(marked_, file_);
    } catch (const std::filesystem::filesystem_error&) {
        // The next start gives it its name back.
    }
}

void PendingDelete::finish() {
    finished_ = true;
    std::error_code ignored;
    std::filesystem::remove(marked_, ignored);
}

void PendingDelete::finishAbandoned(const std::filesystem::path& audioFolder,
                                    const std::function<bool(const std::string& name)>& inUse) {
    std::error_code error;
    std::vector<std::filesystem::path> marked;
    for (const auto& entry : std::filesystem::directory_iterator(audioFolder, error))
        if (entry.path().filename().string().starts_with(prefix)) marked.push_back(entry.path());
    for (const auto& file : marked) {
        // Its delete holds the lock for as long as it runs; a free lock means a delete that died. A
        // lock that keeps no one out tells nothing: the delete may run on another computer.
        const auto lock = platform::FileLock::tryTake(file, lockFlags, error);
        if (!lock || !lock->excludesOthers()) continue;
        const std::string name = file.filename().string().substr(prefix.size());
        if (!platform::isPlainFileName(name)) continue;
        bool used = true;
        try {
            used = inUse(name);
        } catch (const std::exception&) {
            return;
        }
        const auto named = audioFolder / name;
        if (!used)
            std::filesystem::remove(file, error);
        else if (!std::filesystem::exists(named, error))
            try {
                moveDurably(file, named);
            } catch (const std::filesystem::filesystem_error&) {
                // Tried again at the next start.
            }
    }
}

}  // namespace quorvel
