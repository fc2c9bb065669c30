/*
 * Makes the library folder when it is missing, then tries for a lock on a file inside it. The
 * outcome is a held lock, none when another process has it, or a thrown FolderError. The two
 * message builders put the folder's path into what the user reads.
 */
#include "Quorvel/app/LibraryLock.hpp"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "Quorvel/app/FolderError.hpp"
#include "Quorvel/app/LibraryFolders.hpp"

namespace quorvel {

std::string LibraryLock::inUseMessage(const std::filesystem::path& folder) {
    return "Quorvel is running already with the library in \u201c" + folder.string() +
           "\u201d, in another session or on another computer. Quit it there, then start Quorvel again.";
}

std::string LibraryLock::withoutLocksMessage(const std::filesystem::path& folder) {
    return "The disk of the library in \u201c" + folder.string() +
           "\u201d doesn't support file locks, so Quorvel can't tell whether another copy is using it: don't run a "
           "second one on it. What a crash or a quit left unfinished there is kept as it is: recordings cut short "
           "stay in \u201c" +
           (folder / LibraryFolders::recordingInProgressFolderName).string() + "\u201d and aren't recovered.";
}

std::optional<LibraryLock> LibraryLock::take(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that exists already is no error here. This comes before the lock because O_CREAT
    // makes the file but not its parent folders.
    std::filesystem::create_directories(folder, error);
    if (error) throw FolderError(folder, error);
    // Close-on-exec (added by the lock): a program we start (a file manager) must not keep the library
    // locked after we end.
    auto lock = platform::FileLock::tryTake(folder / fileName, O_RDONLY | O_CREAT | O_NOFOLLOW, error);
    // The error is looked at before the empty result, as an empty lock without an error means that
    // another process holds it.
    if (error) throw FolderError::unusable(folder, error);
    if (!lock) return std::nullopt;
    return LibraryLock(std::move(*lock));
}

}  // namespace quorvel
