#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// Base of every error whose text the user may see; `description()` is that text.
class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

}  // namespace quorvel
