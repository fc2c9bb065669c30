#pragma once

#include <string>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// A command line the program cannot run with; the program says so in one line and ends with status 2.
class UsageError : public UserFacingError {
public:
    // An argument that begins with "-" and is neither one of our options nor an existing file.
    static UsageError unknownOption(const std::string& argument);

private:
    using UserFacingError::UserFacingError;
};

}  // namespace quorvel
