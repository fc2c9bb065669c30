#pragma once

#include <stdexcept>

namespace quorvel::platform {

// The system would not start a thread the work needs (a limit on tasks or processes was reached).
class ThreadStartError : public std::runtime_error {
public:
    ThreadStartError()
        : std::runtime_error(
              "This computer would not start another thread for the work. Close some programs "
              "and try again.") {}
};

}  // namespace quorvel::platform
