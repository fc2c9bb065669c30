#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "Platform/tasks/ReminderStore.hpp"
#include "QuorvelKit/library/ActionItem.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// Turns a meeting's open action items into reminders. Used on the GUI thread only.
class RemindersExporter {
public:
    explicit RemindersExporter(std::unique_ptr<platform::ReminderStore> store,
                               const icu::Locale& locale = icu::Locale::getDefault(),
                               std::unique_ptr<icu::TimeZone> timeZone = {});

    // Adds a reminder for every item that is not done and has none that still exists; returns the
    // new reminders' identifiers by item id. Throws `RemindersError` or the store's own error.
    std::map<Uuid, std::string> add(const std::vector<ActionItem>& items, const Meeting& meeting);

    // Throws `RemindersError::denied` unless the store may be written, asking first when it has not been.
    void requestAccess();

private:
    platform::ReminderList chosenList() const;
    std::optional<platform::CalendarDay> dueDay(Date date) const;

    std::unique_ptr<platform::ReminderStore> store_;
    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> timeZone_;
};

}  // namespace quorvel
