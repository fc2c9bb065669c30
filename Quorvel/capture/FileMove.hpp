#pragma once

#include <filesystem>

namespace quorvel {

// Moves files without ever replacing one: a file already at the destination stays, and the move
// fails instead.
namespace FileMove {

// Renames `source` to `destination`; across file systems, copies into a temporary file beside the
// destination, syncs it, renames it into place and only then removes the source, so a crash part-way
// leaves the source whole. False on any failure, with the source still in place.
bool moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace FileMove

}  // namespace quorvel
