#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::Sha256 {

// The digest in lower-case hex, as the model hub lists it for large files.
std::string ofText(std::string_view bytes);
// Absent when the file cannot be read to its end.
std::optional<std::string> ofFile(const std::filesystem::path& path);

}  // namespace quorvel::platform::Sha256
