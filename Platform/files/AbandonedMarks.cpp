/*
 * Gathers the folder's marked names first, then tries each file's lock and hands the callback only
 * those it could take. Each lock lives for one turn of the loop, so it is held throughout the
 * callback.
 */
#include "Platform/files/AbandonedMarks.hpp"

#include <fcntl.h>

#include <system_error>
#include <vector>

#include "Platform/files/FileLock.hpp"
#include "Platform/files/PlainFileName.hpp"

namespace quorvel::platform::AbandonedMarks {

void visit(const std::filesystem::path& folder, std::string_view mark,
           const std::function<bool(const std::filesystem::path& file, const std::string& rest)>& each) {
    std::error_code error;
    std::vector<std::filesystem::path> marked;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(mark)) marked.push_back(entry.path());
    for (const auto& file : marked) {
        // Anything else is not one of ours: it could name the folder itself, or the one above.
        const std::string rest = file.filename().string().substr(mark.size());
        if (!isPlainFileName(rest)) continue;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from
        // blocking the open.
        const auto lock = FileLock::tryTake(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
        if (!lock || !lock->excludesOthers()) continue;
        if (!each(file, rest)) return;
    }
}

}  // namespace quorvel::platform::AbandonedMarks
