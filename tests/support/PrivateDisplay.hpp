#pragma once

#include <sys/types.h>

#include <string>

namespace quorvel::testing {

// An X server of the test's own (Xvfb), for a program whose windows must be seen as on a desktop; it
// stops with the object.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool running() const { return pid_ > 0; }
    // The value for DISPLAY, such as ":3".
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace quorvel::testing
