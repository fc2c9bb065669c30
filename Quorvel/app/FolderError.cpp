/*
 * Builds the user-facing message for each way a folder can fail and keeps the folder beside it.
 * The public constructor and both named functions end in the private constructor, which hands the
 * text to the base class.
 */
#include "Quorvel/app/FolderError.hpp"

#include <utility>

namespace quorvel {
namespace {

std::string quoted(const std::filesystem::path& path) { return "\u201c" + path.string() + "\u201d"; }

}  // namespace

FolderError::FolderError(std::filesystem::path folder, const std::string& description)
    : UserFacingError(description), folder_(std::move(folder)) {}

// `folder` is copied, not moved, because the message built in the same call still reads it.
FolderError::FolderError(std::filesystem::path folder, std::error_code reason)
    : FolderError(folder, "the folder " + quoted(folder) + " couldn't be created: " + reason.message()) {}

FolderError FolderError::notPrivate(std::filesystem::path folder) {
    return FolderError(folder, "the folder " + quoted(folder) + " isn't a private folder of this user");
}

FolderError FolderError::unusable(std::filesystem::path folder, std::error_code reason) {
    return FolderError(folder, "the folder " + quoted(folder) + " can't be used: " + reason.message());
}

}  // namespace quorvel
