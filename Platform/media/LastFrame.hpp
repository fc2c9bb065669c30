#pragma once

#include <filesystem>

namespace quorvel::platform {

// The end of a file of Ogg pages or MPEG audio frames (MP3), which say nothing of the file's length but
// each of their own.
namespace LastFrame {

// At most this many bytes at the file's end are read: several of the largest pages and frames.
inline constexpr std::size_t tailBytes = 256 * 1024;

// Whether the file stops part-way through its last page or frame, as a copy under way does. False for
// other files, and where the end holds something else (a tag) or can't be made out.
bool isCutShort(const std::filesystem::path& file);

}  // namespace LastFrame

}  // namespace quorvel::platform
