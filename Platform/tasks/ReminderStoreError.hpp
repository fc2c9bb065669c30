#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

// A reminder could not be written or committed; the text names what failed, never the reminder's content.
class ReminderStoreError : public std::runtime_error {
public:
    explicit ReminderStoreError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace quorvel::platform
