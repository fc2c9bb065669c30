#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

// A model file or folder that cannot be used: missing, truncated, corrupt or of the wrong shape.
class ModelLoadError : public std::runtime_error {
public:
    explicit ModelLoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quorvel::platform
