#pragma once

#include <cstddef>

namespace quorvel::platform {

// A span of a UTF-8 text in byte offsets: [begin, end). Every range the language services
// return refers to the exact text that was passed in.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - begin; }
    bool operator==(const TextRange&) const = default;
};

}  // namespace quorvel::platform
