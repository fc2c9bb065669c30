#pragma once

#include <cstddef>
#include <stdexcept>

namespace quorvel::platform {

// JSON text that was refused. The text is a phrase for callers to embed ("it is not JSON"); it
// never quotes the input, which may hold anything, a key included.
class JsonReadError : public std::runtime_error {
public:
    enum class Reason { malformed, numberOutOfRange, tooDeep };

    JsonReadError(Reason reason, std::size_t byte);

    Reason reason() const { return reason_; }
    // Where malformed text breaks, counted from 1; one past the end when it stops too soon. 0 otherwise.
    std::size_t byte() const { return byte_; }

private:
    Reason reason_;
    std::size_t byte_;
};

}  // namespace quorvel::platform
