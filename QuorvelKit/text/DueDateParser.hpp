#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <unicode/calendar.h>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/text/DueDateMatch.hpp"

namespace quorvel {

// Finds the due-date phrase of an English text ("by Friday", "in two weeks", "the 21st of June",
// "3/14") and the day it means relative to a reference date. Never fails: no phrase, no match.
// A value; any number of threads may parse with one parser at once.
class DueDateParser {
public:
    // The user's calendar: the default time zone and locale.
    DueDateParser();
    // A copy of `calendar` with weeks starting on Monday.
    explicit DueDateParser(const icu::Calendar& calendar);
    DueDateParser(const DueDateParser& other);
    DueDateParser& operator=(const DueDateParser& other);
    DueDateParser(DueDateParser&&) noexcept = default;
    DueDateParser& operator=(DueDateParser&&) noexcept = default;
    ~DueDateParser();

    const icu::Calendar& calendar() const { return *calendar_; }
    void setCalendar(const icu::Calendar& calendar);

    // The earliest-starting dated phrase of `text`, the longer one where two start together.
    std::optional<DueDateMatch> parse(std::string_view text, Date reference) const;

    // The day of the month an ordinal word ("twenty-first") or a number ("21st") stands for, 1 to 31.
    static std::optional<int> dayNumber(std::string_view text);

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace quorvel
