#pragma once

#include <filesystem>
#include <optional>

#include "QuorvelKit/library/Date.hpp"

namespace quorvel {

// When the file system says the file was made; none when it does not know or cannot be asked.
std::optional<Date> fileCreationDate(const std::filesystem::path& file);

}  // namespace quorvel
