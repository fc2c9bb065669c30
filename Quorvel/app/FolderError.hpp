#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// A folder of the library that could not be created or may not be used.
class FolderError : public UserFacingError {
public:
    // The folder could not be created: `reason` is the system's error.
    FolderError(std::filesystem::path folder, std::error_code reason);
    // An existing folder that is not a private folder of this user (in the shared temporary directory).
    static FolderError notPrivate(std::filesystem::path folder);
    // An existing folder in which what we need cannot be done (a file made, a lock taken).
    static FolderError unusable(std::filesystem::path folder, std::error_code reason);

    const std::filesystem::path& folder() const { return folder_; }

private:
    FolderError(std::filesystem::path folder, const std::string& description);

    std::filesystem::path folder_;
};

}  // namespace quorvel
