#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::platform {

// Audio that could not be written. The text is a short lower-case detail (what failed and, when
// FFmpeg says why, its reason) that callers put into sentences of their own; `cause` is the
// system's error behind it, when there is one, for callers that tell a full disk apart.
class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& detail, std::error_code cause = {})
        : std::runtime_error(detail), cause_(cause) {}

    const std::error_code& cause() const { return cause_; }

private:
    std::error_code cause_;
};

}  // namespace quorvel::platform
