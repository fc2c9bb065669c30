/*
 * Pins three ways of writing a number of seconds: a clock reading, a rounded duration and a phrase
 * for a length. They round differently, so the tables sit close to the points where the output
 * changes. The negative and NaN inputs listed give the same text as zero.
 */
#include "QuorvelKit/text/TimeFormat.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct TimeCase {
    double seconds;
    std::string expected;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Fractions are cut off, not rounded, so 59.9 stays at 0:59. Minutes get a leading zero only once
// there are hours.
TEST(TimeFormatTests, Clock) {
    const std::vector<TimeCase> cases{
        {0, "0:00"},         {59.9, "0:59"},     {61, "1:01"},        {3599.5, "59:59"},    {3600, "1:00:00"},
        {36000, "10:00:00"}, {-5, "0:00"},       {-0.5, "0:00"},      {3661.99, "1:01:01"}, {360000, "100:00:00"},
        {nan, "0:00"},       {infinity, "0:00"}, {-infinity, "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeFormat::clock(c.seconds), c.expected) << c.seconds;
}

// Rounds before choosing the unit: 3570 s is 59.5 minutes, which becomes 60 and is written as 1
// hr.
TEST(TimeFormatTests, Duration) {
    const std::vector<TimeCase> cases{
        {-3, "0 sec"},    {0, "0 sec"},   {59.4, "59 sec"},      {59.5, "1 min"}, {89, "1 min"},  {90, "2 min"},
        {3569, "59 min"}, {3570, "1 hr"}, {5400, "1 hr 30 min"}, {7199, "2 hr"},  {nan, "0 sec"}, {-infinity, "0 sec"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeFormat::duration(c.seconds), c.expected) << c.seconds;
}

// Never below one minute. From 90 minutes on it counts hours to one decimal: 6000 s is 1.67 hours,
// written 1.7.
TEST(TimeFormatTests, LengthPhrase) {
    const std::vector<TimeCase> cases{
        {0, "1-minute"},    {29, "1-minute"}, {90, "2-minute"},   {5340, "89-minute"}, {5400, "1.5-hour"},
        {6000, "1.7-hour"}, {7200, "2-hour"}, {-600, "1-minute"}, {nan, "1-minute"},   {infinity, "1-minute"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeFormat::lengthPhrase(c.seconds), c.expected) << c.seconds;
}

// Huge values are clamped instead of overflowing.
TEST(TimeFormatTests, HugeTimesStayWellDefined) {
    // Converting a double beyond an integer type's range is undefined in C++, so the limit must be
    // applied before the conversion.
    EXPECT_FALSE(TimeFormat::clock(1e300).empty());
    EXPECT_FALSE(TimeFormat::duration(1e300).empty());
    EXPECT_FALSE(TimeFormat::lengthPhrase(1e300).empty());
    EXPECT_EQ(TimeFormat::clock(-1e300), "0:00");
}

}  // namespace
}  // namespace quorvel
