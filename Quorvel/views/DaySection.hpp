#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// One titled stretch of the meeting list: the meetings of today, of yesterday, of the past week, or of one month.
struct DaySection {
    std::string title;
    std::vector<Meeting> meetings;  // in list order

    bool operator==(const DaySection&) const = default;
};

// Sorts dates into day sections as seen from one moment, on the user's calendar in one zone. Kept
// and moved on to a later moment, it keeps the month titles it has worked out.
class DaySections {
public:
    static constexpr const char* today = "Today";
    static constexpr const char* yesterday = "Yesterday";
    static constexpr const char* pastSevenDays = "Past 7 Days";

    DaySections(Date now, const icu::TimeZone& timeZone, const icu::Locale& locale = icu::Locale::getDefault());

    void seenFrom(Date now);

    // "Today", "Yesterday", "Past 7 Days" (later than exactly a week ago, the future included), else
    // the month and year ("March 2026").
    std::string title(Date date) const;
    // The meetings under the first section of each title, sections in the order of their first meeting.
    std::vector<DaySection> group(std::vector<Meeting> meetings) const;

private:
    std::unique_ptr<icu::TimeZone> timeZone_;
    std::unique_ptr<icu::Calendar> calendar_;
    double startOfToday_ = 0;
    double startOfTomorrow_ = 0;
    double startOfYesterday_ = 0;
    std::optional<double> weekAgo_;
    std::unique_ptr<icu::DateFormat> month_;
    // Month titles by date, which no moment changes.
    mutable std::unordered_map<double, std::string> months_;
};

}  // namespace quorvel
