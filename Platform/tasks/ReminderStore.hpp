#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// Whether the application may write reminders.
enum class ReminderAccess { notDetermined, fullAccess, denied };

struct ReminderList {
    std::string identifier;
    std::string title;

    bool operator==(const ReminderList&) const = default;
};

// A day without a time of day: an all-day due date.
struct CalendarDay {
    int year{};
    int month{};  // 1–12
    int day{};

    bool operator==(const CalendarDay&) const = default;
};

struct ReminderDraft {
    std::string identifier;  // becomes the reminder's UID; must be UUID-shaped
    std::string title;
    std::string notes;
    std::optional<CalendarDay> due;
};

// Where reminders are kept. Saves are staged until `commit`, so one export either lands whole or
// not at all.
class ReminderStore {
public:
    virtual ~ReminderStore() = default;

    virtual ReminderAccess access() const = 0;
    // Asks for access when it is not determined yet; true when it was granted.
    virtual bool requestAccess() = 0;
    // May make the default list where there is no list at all.
    virtual std::optional<ReminderList> defaultList() = 0;
    virtual std::vector<ReminderList> lists() const = 0;
    virtual bool reminderExists(const std::string& identifier) const = 0;
    virtual void save(const ReminderList& list, const ReminderDraft& reminder) = 0;
    virtual void commit() = 0;
    virtual void discardStaged() = 0;
};

}  // namespace quorvel::platform
