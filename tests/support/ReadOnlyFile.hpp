#pragma once

#include <filesystem>
#include <string>

namespace quorvel::testing {

// Makes a file read-only, for real, until the object goes away. Taking its write permissions stops
// anyone but root; root, whom they don't stop, gets the file as a read-only bind mount in a mount
// namespace of the calling thread's own, which the threads it starts afterwards share. Nothing of it
// outlives the process, whatever becomes of the test. Made and destroyed on one thread.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::filesystem::path file);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Why the file could not be made read-only; empty when it is.
    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path file_;
    std::filesystem::perms permissions_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace quorvel::testing
