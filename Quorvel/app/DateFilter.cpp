/*
 * Converts date filters to names and back, and works out the earliest date a filter lets through
 * by stepping an ICU calendar backwards in the given time zone.
 */
#include "Quorvel/app/DateFilter.hpp"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>

namespace quorvel {

std::string_view caseName(DateFilter filter) {
    switch (filter) {
        case DateFilter::anyTime:
            return "anyTime";
        case DateFilter::pastWeek:
            return "pastWeek";
        case DateFilter::pastMonth:
            return "pastMonth";
        case DateFilter::pastYear:
            return "pastYear";
    }
    return "anyTime";
}

std::optional<DateFilter> fromDateFilterCaseName(std::string_view name) {
    for (const auto filter : allDateFilters)
        if (caseName(filter) == name) return filter;
    return std::nullopt;
}

std::optional<Date> startDate(DateFilter filter, Date from, const icu::TimeZone& timeZone) {
    UCalendarDateFields field{};
    // Month and year step back by one unit; the week replaces this with seven days.
    int amount = -1;
    switch (filter) {
        case DateFilter::anyTime:
            return std::nullopt;
        case DateFilter::pastWeek:
            field = UCAL_DATE;
            amount = -7;
            break;
        case DateFilter::pastMonth:
            field = UCAL_MONTH;
            break;
        case DateFilter::pastYear:
            field = UCAL_YEAR;
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(timeZone, icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return std::nullopt;
    // ICU counts in milliseconds and Date in seconds, hence the factor here and the division at
    // the end.
    calendar->setTime(from.secondsSince1970() * 1000.0, status);
    // Calendar steps rather than fixed lengths: a month before 31 March is the last day of
    // February.
    calendar->add(field, amount, status);
    const UDate result = calendar->getTime(status);
    // ICU calls do nothing once the status holds a failure, so one check covers all three. A
    // failure gives no cutoff, the same as anyTime.
    if (U_FAILURE(status)) return std::nullopt;
    return Date(result / 1000.0);
}

}  // namespace quorvel
