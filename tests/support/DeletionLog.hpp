#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// The names removed from one folder, in the order the system saw them go (inotify), for tests of
// what a kill part-way through a clean-up would leave.
class DeletionLog {
public:
    explicit DeletionLog(const std::filesystem::path& folder);
    ~DeletionLog();
    DeletionLog(const DeletionLog&) = delete;
    DeletionLog& operator=(const DeletionLog&) = delete;

    // Everything removed since the log began; a removal is in the log once the call that made it returned.
    const std::vector<std::string>& names();

private:
    int descriptor_ = -1;
    std::vector<std::string> names_;
};

}  // namespace quorvel::testing
