/*
 * Walks a directory stream one entry at a time and looks up statuses relative to that same open
 * directory, so names and statuses belong to one folder even if its path is renamed meanwhile.
 */
#include "Quorvel/capture/InboxListing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace quorvel {

InboxListing::InboxListing(const std::filesystem::path& folder) : directory_(opendir(folder.c_str())) {}

InboxListing::~InboxListing() {
    if (directory_) closedir(directory_);
}

std::optional<std::string> InboxListing::next() {
    if (!directory_) return std::nullopt;
    while (const dirent* entry = readdir(directory_)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Copied out, because the next readdir may overwrite the entry.
        return std::string(entry->d_name);
    }
    return std::nullopt;
}

std::optional<InboxListing::EntryStatus> InboxListing::status(const std::string& name) const {
    struct stat info {};
    if (!directory_ || fstatat(dirfd(directory_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Joins seconds and nanoseconds into one number: 10 s and 500000000 ns give 10.5.
    return EntryStatus{
        S_ISREG(info.st_mode), static_cast<std::int64_t>(info.st_size),
        Date(static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9)};
}

}  // namespace quorvel
