#pragma once

#include <exception>
#include <stdexcept>
#include <system_error>

namespace quorvel::platform {

// The system would not start a thread the work needs (a limit on tasks or processes was reached).
class ThreadStartError : public std::runtime_error {
public:
    ThreadStartError()
        : std::runtime_error(
              "This computer would not start another thread for the work. Close some programs "
              "and try again.") {}
};

// Inside a catch block around starting a thread: what the work fails with, ThreadStartError for a
// thread the system refused (std::system_error) and anything else, such as memory running out, as
// it is.
inline std::exception_ptr threadStartFailure() {
    try {
        throw;
    } catch (const std::system_error&) {
        return std::make_exception_ptr(ThreadStartError());
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace quorvel::platform
