#pragma once

#include <filesystem>

namespace quorvel::PrivateFolder {

// A real folder (not a link) that this user owns and nobody else can write.
bool isOurs(const std::filesystem::path& folder);

// Makes `folder` (0700) or takes the one already there when it is ours. Where anyone may create
// names, someone else may have put something under ours first. Throws FolderError.
void ensure(const std::filesystem::path& folder);

}  // namespace quorvel::PrivateFolder
