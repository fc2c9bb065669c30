#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/files/FileLock.hpp"

namespace quorvel {

// A meeting's audio file on its way out: it takes a hidden name in its folder before the meeting's
// row goes, and the file goes after the row. A start after a kill between the steps finds the mark
// and finishes the delete, or gives the file its name back when the row stayed. The file is locked
// while it is being deleted, so that another copy of the program leaves it alone. Only `finish` waits
// for the disk.
class PendingDelete {
public:
    static constexpr std::string_view prefix = ".deleting-";

    // Marks `file`; throws std::system_error when it cannot be locked or renamed.
    explicit PendingDelete(const std::filesystem::path& file);
    // Unless finished, the row stayed: the file gets its name back.
    ~PendingDelete();
    PendingDelete(const PendingDelete&) = delete;
    PendingDelete& operator=(const PendingDelete&) = delete;

    // The row is gone, on the disk: so is the file, and its folder is flushed, so that a power cut
    // leaves no mark. Errors are ignored.
    void finish();

    // Finishes the deletes in `audioFolder` that nobody runs any more: a marked file goes unless
    // `inUse` says a meeting has its name (the name as it is inside the folder), and gets that name
    // back when one has. Marks stay while `inUse` throws, and where locks keep no one out; other
    // errors are ignored.
    static void finishAbandoned(const std::filesystem::path& audioFolder,
                                const std::function<bool(const std::string& name)>& inUse);

private:
    std::filesystem::path file_;
    std::filesystem::path marked_;
    platform::FileLock lock_;
    bool finished_ = false;
};

}  // namespace quorvel
