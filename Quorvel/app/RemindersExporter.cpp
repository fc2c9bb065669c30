/*
 * Stages one reminder for each open action item in the store, then commits them together. `add`
 * first makes sure of access and picks a list, so that both failures come before anything is
 * staged. The title, the notes and the due day are worked out for each item from the item, its
 * meeting, the locale and the time zone.
 */
#include "Quorvel/app/RemindersExporter.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>

#include "Quorvel/app/RemindersError.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel {
namespace {

// ICU takes milliseconds since 1970 where Date gives seconds.
constexpr double millisecondsPerSecond = 1000;

// Each piece keeps its own order and direction when one of them is right-to-left (Unicode::isolatedForOneLine).
std::string title(const ActionItem& item) {
    if (!item.owner) return item.text;
    const auto pieces = Unicode::isolatedForOneLine({item.text, *item.owner});
    return pieces[0] + " (" + pieces[1] + ")";
}

// Gives, for example, From “Budget” (date and time) at the item's clock time, with a line each for
// the owner and the spoken due phrase when the item has them.
std::string notes(const ActionItem& item, const Meeting& meeting, icu::DateFormat& dates) {
    icu::UnicodeString date;
    dates.format(meeting.date.secondsSince1970() * millisecondsPerSecond, date);
    std::string dateText;
    date.toUTF8String(dateText);
    const auto pieces = Unicode::isolatedForOneLine({meeting.title, dateText, TimeFormat::clock(item.timestamp)});
    std::string text = "From \u201c" + pieces[0] + "\u201d (" + pieces[1] + ") at " + pieces[2] + ".";
    if (item.owner) text += "\nOwner: " + *item.owner;
    if (item.duePhrase) text += "\nSaid: \u201c" + *item.duePhrase + "\u201d";
    return text;
}

// An item whose reminder was deleted from the store counts as pending again, in spite of its
// stored identifier.
bool isPending(const ActionItem& item, const platform::ReminderStore& store) {
    return !item.isDone && (!item.reminderID || !store.reminderExists(*item.reminderID));
}

}  // namespace

RemindersExporter::RemindersExporter(std::unique_ptr<platform::ReminderStore> store, const icu::Locale& locale,
                                     std::unique_ptr<icu::TimeZone> timeZone)
    : store_(std::move(store)),
      locale_(locale),
      timeZone_(timeZone ? std::move(timeZone) : std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())) {}

void RemindersExporter::requestAccess() {
    switch (store_->access()) {
        case platform::ReminderAccess::fullAccess:
            return;
        // Asking may still end in a refusal, which leaves the switch and throws like denied.
        case platform::ReminderAccess::notDetermined:
            if (store_->requestAccess()) return;
            break;
        case platform::ReminderAccess::denied:
            break;
    }
    throw RemindersError(RemindersError::Kind::denied);
}

// The default list wins; without one the first list is taken, and with no list at all it throws.
platform::ReminderList RemindersExporter::chosenList() const {
    if (auto list = store_->defaultList()) return *list;
    auto lists = store_->lists();
    if (lists.empty()) throw RemindersError(RemindersError::Kind::noList);
    return lists.front();
}

// The day depends on the time zone: 23:30 UTC is already the next day at UTC+2.
std::optional<platform::CalendarDay> RemindersExporter::dueDay(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(*timeZone_, locale_, status));
    if (U_FAILURE(status)) return std::nullopt;
    calendar->setTime(date.secondsSince1970() * millisecondsPerSecond, status);
    // ICU counts months from 0, so March comes as 2 and becomes 3. Once status holds a failure the
    // further calls do nothing, which is why one check after them is enough.
    const platform::CalendarDay day{calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
                                    calendar->get(UCAL_DATE, status)};
    if (U_FAILURE(status)) return std::nullopt;  // a date outside the calendar's range has no day
    return day;
}

std::map<Uuid, std::string> RemindersExporter::add(const std::vector<ActionItem>& items, const Meeting& meeting) {
    requestAccess();
    const platform::ReminderList list = chosenList();

    std::unique_ptr<icu::DateFormat> dates(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale_));
    // setTimeZone copies the zone, so timeZone_ stays ours for dueDay.
    dates->setTimeZone(*timeZone_);

    std::map<Uuid, std::string> created;
    try {
        for (const ActionItem& item : items) {
            // Done items and those whose reminder still exists are passed over and don't appear in
            // the result.
            if (!isPending(item, *store_)) continue;
            platform::ReminderDraft reminder{Uuid::random().string(), title(item), notes(item, meeting, *dates),
                                             item.dueDate ? dueDay(*item.dueDate) : std::nullopt};
            store_->save(list, reminder);
            created.emplace(item.id, reminder.identifier);
        }
        // With nothing staged the store isn't touched and the result is empty.
        if (!created.empty()) store_->commit();
    } catch (...) {
        // Reminders staged before the failure must not reach a later commit as duplicates.
        store_->discardStaged();
        // The caller gets the error and no identifiers, so it can't store one for a reminder that
        // was dropped.
        throw;
    }
    return created;
}

}  // namespace quorvel
