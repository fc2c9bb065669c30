#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::platform {

// A regular file opened for reading at any offset, for the checks that look at a file's own bytes.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Nothing when the file could not be opened or is no regular file.
    std::optional<std::uint64_t> size() const { return size_; }
    // False unless all `count` bytes were there to read.
    bool read(std::uint64_t offset, unsigned char* bytes, std::size_t count) const;

private:
    int descriptor_;
    std::optional<std::uint64_t> size_;
};

}  // namespace quorvel::platform
