#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace quorvel::platform {

// What this computer's kernel knows of a file's writers, on the file systems that it keeps itself (a local
// disk, a USB stick). A network share or a FUSE file system is written from elsewhere, and its times come
// from another clock: there it knows nothing.
namespace FileActivity {

// Whether a program has the file open for writing now; nothing where the system can't say (also for a file
// of another user's that this one may not lease).
std::optional<bool> isOpenForWriting(const std::filesystem::path& file);

// How long ago the file last changed, by this computer's clock: the time of its last change of any kind,
// which the kernel stamps and no program can set (a copy that keeps the source's times sets the others);
// nothing where the system can't say.
std::optional<std::chrono::nanoseconds> sinceLastChange(const std::filesystem::path& file);

}  // namespace FileActivity

}  // namespace quorvel::platform
