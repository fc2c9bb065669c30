#include "Quorvel/app/PendingDelete.hpp"

#include <fcntl.h>

#include <system_error>

#include "Platform/files/AbandonedMarks.hpp"
#include "Platform/files/FolderFlush.hpp"

namespace quorvel {

namespace {

std::filesystem::path markedPath(const std::filesystem::path& file) {
    return file.parent_path() / (std::string(PendingDelete::prefix) + file.filename().string());
}

platform::FileLock lockToDelete(const std::filesystem::path& file) {
    std::error_code error;
    auto lock = platform::FileLock::tryTake(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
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

// Not flushed here, to keep the disk's wait off the caller: a power cut before the folder's next flush
// may leave the file under its name, with its meeting, or, when the row's removal reached the disk
// first, as a file no meeting names.
PendingDelete::PendingDelete(const std::filesystem::path& file)
    : file_(file), marked_(markedPath(file)), lock_(lockToDelete(file)) {
    std::filesystem::rename(file_, marked_);
}

PendingDelete::~PendingDelete() {
    if (finished_) return;
    try {
        std::filesystem::rename(marked_, file_);
    } catch (const std::filesystem::filesystem_error&) {
        // The next start gives it its name back.
    }
}

void PendingDelete::finish() {
    finished_ = true;
    std::error_code ignored;
    std::filesystem::remove(marked_, ignored);
    platform::flushFolder(marked_.parent_path());
}

void PendingDelete::finishAbandoned(const std::filesystem::path& audioFolder,
                                    const std::function<bool(const std::string& name)>& inUse) {
    const auto finishOne = [&](const std::filesystem::path& file, const std::string& name) {
        bool used = true;
        try {
            used = inUse(name);
        } catch (const std::exception&) {
            return false;
        }
        std::error_code ignored;
        const auto named = audioFolder / name;
        if (!used) {
            std::filesystem::remove(file, ignored);
        } else if (!std::filesystem::exists(named, ignored)) {
            try {
                moveDurably(file, named);
            } catch (const std::filesystem::filesystem_error&) {
                // Tried again at the next start.
            }
        }
        return true;
    };
    platform::AbandonedMarks::visit(audioFolder, prefix, finishOne);
}

}  // namespace quorvel
