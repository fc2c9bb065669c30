#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <unicode/timezone.h>

#include "QuorvelKit/library/Date.hpp"

namespace quorvel {

// How far back the list and search reach.
enum class DateFilter { anyTime, pastWeek, pastMonth, pastYear };

inline constexpr std::array<DateFilter, 4> allDateFilters{DateFilter::anyTime, DateFilter::pastWeek,
                                                          DateFilter::pastMonth, DateFilter::pastYear};

std::string_view caseName(DateFilter filter);
std::optional<DateFilter> fromDateFilterCaseName(std::string_view name);

// `from` minus a week, a month or a year on the user's calendar in `timeZone`, with the calendar's
// own arithmetic (31 March minus a month is the last day of February); none for `anyTime`.
std::optional<Date> startDate(DateFilter filter, Date from, const icu::TimeZone& timeZone);

}  // namespace quorvel
