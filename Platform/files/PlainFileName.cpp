/*
 * Judges a name by its bytes alone, without asking the file system.
 */
#include "Platform/files/PlainFileName.hpp"

#include <cstddef>

namespace quorvel::platform {

namespace {

constexpr std::size_t longestFileName = 255;

}  // namespace

bool isPlainFileName(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set.
    return !name.empty() && name.size() <= longestFileName && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace quorvel::platform
