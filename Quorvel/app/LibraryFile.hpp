#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

// The file that `relativePath` names in the library folder, symbolic links followed, or none when it would
// lie outside the folder (an absolute path, "..", a link leading out) or is the folder itself. The library's
// "Audio" folder counts as inside wherever a link puts it. A library whose rows were tampered with thus
// cannot make the application delete, show or play any other file.
std::optional<std::filesystem::path> fileInsideLibrary(const std::filesystem::path& libraryFolder,
                                                       std::string_view relativePath);

}  // namespace quorvel
