/*
 * An error that picks its user-facing text from its kind and keeps the kind, so that callers can
 * tell the cases apart without comparing texts.
 */
#pragma once

#include <string>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// Why action items could not be added to the reminders.
class RemindersError : public UserFacingError {
public:
    enum class Kind { denied, noList };

    static constexpr const char* deniedText =
        "Quorvel isn't allowed to add reminders. Check that your reminders folder can be written.";
    static constexpr const char* noListText = "There's no reminders list to add to. Create a list first.";

    // Anything but denied gets noListText, so a new kind needs its own text here.
    explicit RemindersError(Kind kind) : UserFacingError(kind == Kind::denied ? deniedText : noListText), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel
