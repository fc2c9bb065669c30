#pragma once

#include <filesystem>

namespace quorvel::platform {

// Takes the folder's entries to the disk: a file made, renamed or removed in it stays so after a
// power cut only once its folder is flushed. Errors are ignored.
void flushFolder(const std::filesystem::path& folder);

}  // namespace quorvel::platform
