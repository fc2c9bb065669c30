#include "Quorvel/app/DateFilter.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::unique_ptr<icu::TimeZone> zone(const char* name) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(name));
}

TEST(DateFilter, StartDatesFollowTheCalendarInTheUsersZone) {
    struct Case {
        DateFilter filter;
        const char* zone;
        double from;  // seconds since 1970
        std::optional<double> expected;
    };
    // 2025-03-31 12:00 UTC, and 2025-03-31 00:30 in New York (04:30 UTC, daylight time).
    const double march31Noon = 1743422400;
    const double march31NewYork = 1743395400;
    const std::vector<Case> cases{
        {DateFilter::anyTime, "UTC", march31Noon, std::nullopt},
        {DateFilter::pastWeek, "UTC", march31Noon, march31Noon - 7 * 86400},
        // The last day of February, at the same time of day.
        {DateFilter::pastMonth, "UTC", march31Noon, 1740744000},
        {DateFilter::pastYear, "UTC", march31Noon, 1711886400},
        // 28 February 00:30 in New York is standard time: 05:30 UTC, not 04:30.
        {DateFilter::pastMonth, "America/New_York", march31NewYork, 1740720600},
        // A leap day a year back has no twin: 28 February.
        {DateFilter::pastYear, "UTC", 1709208000, 1677585600},
    };
    for (const auto& c : cases) {
        const auto start = startDate(c.filter, Date(c.from), *zone(c.zone));
        ASSERT_EQ(start.has_value(), c.expected.has_value()) << caseName(c.filter) << " " << c.zone;
        if (start) {
            EXPECT_EQ(start->secondsSince1970(), *c.expected) << caseName(c.filter) << " " << c.zone;
        }
    }
}

TEST(DateFilter, CaseNamesAreTheRawValuesInOrder) {
    std::vector<std::string> names;
    for (const auto filter : allDateFilters) {
        names.emplace_back(caseName(filter));
        EXPECT_EQ(fromDateFilterCaseName(caseName(filter)), filter);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"anyTime", "pastWeek", "pastMonth", "pastYear"}));
    EXPECT_FALSE(fromDateFilterCaseName("yesterday").has_value());
}

}  // namespace
}  // namespace quorvel
