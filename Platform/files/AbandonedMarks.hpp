#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Hidden files whose name begins with a mark (".partial-", ".importing-", ".deleting-"), each locked by
// its process while that works on it: those left unlocked are what a process killed part-way left.
namespace AbandonedMarks {

// Visits, each with its lock held, the files in `folder` named `mark` and a plain file name (the rest,
// handed to `each`) whose lock was free; `each` says whether to go on. A lock that keeps no one out
// tells nothing (another computer may work on the file): such files are not visited. Errors skip.
void visit(const std::filesystem::path& folder, std::string_view mark,
           const std::function<bool(const std::filesystem::path& file, const std::string& rest)>& each);

}  // namespace AbandonedMarks
}  // namespace quorvel::platform
