#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "QuorvelKit/library/Date.hpp"

namespace quorvel {

// One pass over a folder's entries, read as the scan goes (a folder of any size costs one entry
// at a time). An entry's status is its own: a symbolic link is reported as a link, never as what
// it points to.
class InboxListing {
public:
    struct EntryStatus {
        bool isRegularFile = false;
        std::int64_t size = 0;
        Date modified;
    };

    // A listing that yields nothing when the folder cannot be opened (see `isOpen`).
    explicit InboxListing(const std::filesystem::path& folder);
    ~InboxListing();
    InboxListing(const InboxListing&) = delete;
    InboxListing& operator=(const InboxListing&) = delete;

    bool isOpen() const { return directory_ != nullptr; }

    // The next entry's name (a single path component; "." and ".." are left out), or nothing at
    // the end of the listing.
    std::optional<std::string> next();

    // Nothing when the entry is gone or cannot be read.
    std::optional<EntryStatus> status(const std::string& name) const;

private:
    DIR* directory_ = nullptr;
};

}  // namespace quorvel
