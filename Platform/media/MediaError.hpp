#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

// Audio that could not be written. The text is a short lower-case detail (what failed and, when
// FFmpeg says why, its reason) that callers put into sentences of their own.
class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& detail) : std::runtime_error(detail) {}
};

}  // namespace quorvel::platform
