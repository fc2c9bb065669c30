/*
 * Checks how phrases such as "by Friday" or "the 3rd of april" are turned into a date, relative to
 * a reference moment and in the parser's own calendar. A match carries the start of the due day,
 * the phrase as written and its byte range. The helpers build calendars and wall-clock moments, so
 * that one table of expected days can be run in several time zones. Further tests cover ranges, a
 * skipped midnight, extreme references, calendar ownership and use from several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "QuorvelKit/text/DueDateParser.hpp"

namespace quorvel {
namespace {

// Months count from 1 here, while ICU counts them from 0, so at() subtracts one.
struct Day {
    int year;
    int month;
    int day;
};

// The zone object passes to the calendar, which deletes it.
std::unique_ptr<icu::Calendar> gregorian(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// A wall-clock moment in the given zone.
Date at(const char* zone, Day day, int hour = 0, int minute = 0) {
    auto calendar = gregorian(zone);
    // A new calendar holds the current time, and the set call below leaves seconds and
    // milliseconds alone. Without clear() they would leak into the result and no comparison with a
    // midnight would hold.
    calendar->clear();
    calendar->set(day.year, day.month - 1, day.day, hour, minute);
    UErrorCode status = U_ZERO_ERROR;
    const UDate time = calendar->getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    // ICU counts milliseconds, Date counts seconds.
    return Date(time / 1000.0);
}

// An empty due means that no match is expected, and phrase is then null and must not be compared.
// Otherwise phrase repeats the text's own spelling, capitals included.
struct Row {
    const char* text;
    std::optional<Day> due;
    const char* phrase;
};

// Reference: Wednesday 12 March 2025, mid-afternoon.
const std::vector<Row> referenceTable = {
    {"by Friday", Day{2025, 3, 14}, "by Friday"},
    {"next Friday", Day{2025, 3, 21}, "next Friday"},
    {"next Monday", Day{2025, 3, 17}, "next Monday"},
    {"next Sunday", Day{2025, 3, 23}, "next Sunday"},
    {"Wednesday", Day{2025, 3, 19}, "Wednesday"},
    {"this coming Tuesday", Day{2025, 3, 18}, "this coming Tuesday"},
    {"this week", Day{2025, 3, 14}, "this week"},
    {"by end of the week", Day{2025, 3, 14}, "by end of the week"},
    {"next week", Day{2025, 3, 17}, "next week"},
    {"NEXT WEEK", Day{2025, 3, 17}, "NEXT WEEK"},
    {"end of the month", Day{2025, 3, 31}, "end of the month"},
    {"next month", Day{2025, 4, 1}, "next month"},
    {"in a couple of weeks", Day{2025, 3, 26}, "in a couple of weeks"},
    {"within 3 days", Day{2025, 3, 15}, "within 3 days"},
    {"in 0 days", Day{2025, 3, 12}, "in 0 days"},
    {"in a week", Day{2025, 3, 19}, "in a week"},
    {"in two months", Day{2025, 5, 12}, "in two months"},
    {"in 99999999999999999999999 days", Day{2025, 3, 13}, "in 99999999999999999999999 days"},
    {"in 4000000000000000000 weeks", Day{2025, 3, 12}, "in 4000000000000000000 weeks"},
    {"tomorrow evening", Day{2025, 3, 13}, "tomorrow evening"},
    {"the day after tomorrow", Day{2025, 3, 14}, "the day after tomorrow"},
    {"no later than tomorrow", Day{2025, 3, 13}, "no later than tomorrow"},
    {"by EOD", Day{2025, 3, 12}, "by EOD"},
    {"on february 20", Day{2026, 2, 20}, "on february 20"},
    {"2/26", Day{2025, 2, 26}, "2/26"},
    {"March 1st", Day{2025, 3, 1}, "March 1st"},
    {"March 5, 2024", Day{2024, 3, 5}, "March 5, 2024"},
    {"3/5/24", Day{2024, 3, 5}, "3/5/24"},
    {"3/5/124", Day{124, 3, 5}, "3/5/124"},
    {"sept. 3", Day{2025, 9, 3}, "sept. 3"},
    {"the twenty first of June", Day{2025, 6, 21}, "the twenty first of June"},
    {"the twenty-first of June", Day{2025, 6, 21}, "the twenty-first of June"},
    {"by the 3rd of april", Day{2025, 4, 3}, "by the 3rd of april"},
    {"2/30", Day{2025, 3, 2}, "2/30"},  // the calendar rolls a day past the month's end over
    {"June 45", std::nullopt, nullptr},
    {"Send it by Friday or tomorrow at the latest", Day{2025, 3, 14}, "by Friday"},
    {"Send it tomorrow, or by Friday", Day{2025, 3, 13}, "tomorrow"},
    {"sometime soon", std::nullopt, nullptr},
    {"", std::nullopt, nullptr},
};

// Some rows need care. On Wednesday the 12th, "Wednesday" means the 19th, and "next Friday" is the
// 21st, not the 14th. Without a year, a date two weeks past, 2/26, stays in 2025, but february 20
// moves to 2026. A count too large to read acts as 1 day, and the huge week count ends on the
// reference day. Of two phrases, the one that comes first in the text wins.
TEST(DueDateParser, ReferenceTableInSeveralTimeZones) {
    for (const char* zone : {"UTC", "America/New_York", "Pacific/Auckland", "Asia/Kolkata"}) {
        const DueDateParser parser(*gregorian(zone));
        // Built in the zone under test, so it is the same local afternoon everywhere, although the
        // absolute moments differ.
        const Date reference = at(zone, {2025, 3, 12}, 15, 30);
        for (const auto& row : referenceTable) {
            const auto match = parser.parse(row.text, reference);
            // ASSERT ends the whole test here, because the lines below read both the match and
            // row.due.
            ASSERT_EQ(match.has_value(), row.due.has_value()) << zone << ": " << row.text;
            if (!match) continue;
            EXPECT_EQ(match->date, at(zone, *row.due)) << zone << ": " << row.text;
            EXPECT_EQ(match->phrase, row.phrase) << zone << ": " << row.text;
        }
    }
}

// On Friday the 14th the week's end is that same day. On Saturday the 15th it has passed, so the
// result is Friday the 21st.
TEST(DueDateParser, EndOfWeekOnAFridayOrSaturday) {
    const DueDateParser parser(*gregorian("UTC"));
    struct WeekRow {
        Day reference;
        Day due;
    };
    for (const auto& row : std::vector<WeekRow>{{{2025, 3, 14}, {2025, 3, 14}}, {{2025, 3, 15}, {2025, 3, 21}}}) {
        for (const char* text : {"this week", "by end of the week"}) {
            const auto match = parser.parse(text, at("UTC", row.reference, 9));
            ASSERT_TRUE(match) << text;
            EXPECT_EQ(match->date, at("UTC", row.due)) << text << " on " << row.reference.day;
        }
    }
}

// Ranges are half-open: {8, 17} covers the 9 bytes of "by Friday". The range may start one space
// before the phrase, so range and phrase can differ in length.
TEST(DueDateParser, RangeCoversTheWholeMatch) {
    const DueDateParser parser(*gregorian("UTC"));
    const Date reference = at("UTC", {2025, 3, 12}, 12);
    struct RangeRow {
        const char* text;
        platform::TextRange range;
        const char* phrase;
    };
    // The thumbs-up and its skin tone take 4 bytes each and the space one more, so "by" starts at
    // 9. In "Café" the last letter takes two bytes, which puts "on" at 6.
    const std::vector<RangeRow> rows = {
        {"Send it Friday", {7, 14}, "Friday"},                     // the space before the name is in the range
        {"Send it by Friday", {8, 17}, "by Friday"},               // the keyword starts it
        {"\U0001F44D\U0001F3FD by Friday", {9, 18}, "by Friday"},  // byte offsets
        {"Caf\u00E9 on\ttomorrow", {6, 17}, "on\ttomorrow"},
    };
    for (const auto& row : rows) {
        const auto match = parser.parse(row.text, reference);
        ASSERT_TRUE(match) << row.text;
        EXPECT_EQ(match->range, row.range) << row.text;
        EXPECT_EQ(match->phrase, row.phrase) << row.text;
    }
}

TEST(DueDateParser, StartOfADayWhoseMidnightIsSkipped) {
    // São Paulo jumped from 00:00 to 01:00 on 4 November 2018.
    const DueDateParser parser(*gregorian("America/Sao_Paulo"));
    const auto match = parser.parse("tomorrow", at("America/Sao_Paulo", {2018, 11, 3}, 12));
    ASSERT_TRUE(match);
    // The day starts at 01:00, the first moment that exists on it, and not at 23:00 of the day
    // before.
    EXPECT_EQ(match->date, at("America/Sao_Paulo", {2018, 11, 4}, 1));
    // Checked as a plain number too, since at() relies on the same ICU calendar code as the line
    // above.
    EXPECT_EQ(match->date.secondsSince1970(), 1'541'300'400);  // 03:00 UTC
}

TEST(DueDateParser, FarAwayAndNonsenseReferencesNeverCrash) {
    const DueDateParser parser(*gregorian("Europe/Berlin"));
    // 1e14 seconds is roughly three million years. The larger values, infinity and NaN test
    // references that calendar arithmetic cannot be expected to handle.
    const std::vector<double> references = {-6.2e12,
                                            2.5e11,
                                            1e14,
                                            -1e14,
                                            1e17,
                                            -1e17,
                                            std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN()};
    for (const double seconds : references) {
        for (const char* text : {"by Friday", "next week", "end of the month", "in 2000000000 days", "in 10 months",
                                 "March 3", "12/31/9999", "the thirty-first of dec"}) {
            const auto match = parser.parse(text, Date(seconds));
            // No match is an acceptable answer for these references, but a match with an infinite
            // or NaN date is not.
            if (match) {
                EXPECT_TRUE(std::isfinite(match->date.secondsSince1970())) << seconds << ": " << text;
            }
        }
    }
    EXPECT_FALSE(parser.parse("by Friday", Date(std::numeric_limits<double>::quiet_NaN())));
    // A distant reference is still parsed when the calendar can hold it, and the result has to lie
    // after it.
    const auto farFuture = parser.parse("next week", Date(1e14));
    ASSERT_TRUE(farFuture);
    EXPECT_GT(farFuture->date, Date(1e14));
}

// Accepted values run from 1 to 31. Word forms may be joined by a hyphen, spaces or a tab and
// ignore case. The last row is the Arabic-Indic digit three, which does not count as a number
// here.
TEST(DueDateParser, DayNumbers) {
    const std::vector<std::pair<const char*, std::optional<int>>> rows = {
        {"21st", 21},
        {"twenty  first", 21},
        {"Twenty-First", 21},
        {"TWENTY\tTHIRD", 23},
        {"thirtieth", 30},
        {"3", 3},
        {"03rd", 3},
        {"31", 31},
        {"32", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"x1", std::nullopt},
        {"\u0663", std::nullopt},
    };
    for (const auto& [text, day] : rows) EXPECT_EQ(DueDateParser::dayNumber(text), day) << text;
}

// The parser works on its own copy of the calendar and sets Monday as the first day there, so the
// caller's calendar still starts on Sunday afterwards.
TEST(DueDateParser, KeepsItsOwnMondayFirstCalendar) {
    auto sundayFirst = gregorian("UTC");
    sundayFirst->setFirstDayOfWeek(UCAL_SUNDAY);
    DueDateParser parser(*sundayFirst);
    EXPECT_EQ(parser.calendar().getFirstDayOfWeek(), UCAL_MONDAY);
    EXPECT_EQ(sundayFirst->getFirstDayOfWeek(), UCAL_SUNDAY);

    // Copied before setCalendar, so the copy has to stay on UTC while the first parser moves to
    // Auckland.
    const DueDateParser copy = parser;
    parser.setCalendar(*gregorian("Pacific/Auckland"));
    const Date reference = at("UTC", {2025, 3, 12}, 12);
    EXPECT_EQ(copy.parse("today", reference)->date, at("UTC", {2025, 3, 12}));
    // Noon UTC on the 12th is 01:00 on the 13th in Auckland, 13 hours ahead, so "today" differs
    // between the two parsers.
    EXPECT_EQ(parser.parse("today", reference)->date, at("Pacific/Auckland", {2025, 3, 13}));
    EXPECT_EQ(DueDateParser().calendar().getFirstDayOfWeek(), UCAL_MONDAY);
}

TEST(DueDateParser, ThreadsShareOneParser) {
    const DueDateParser parser(*gregorian("America/New_York"));
    const Date reference = at("America/New_York", {2025, 3, 12}, 15);
    // Worked out on one thread first, as the value that the others have to reproduce.
    const auto expected = parser.parse("I'll send it by the twenty-first of June", reference);
    ASSERT_TRUE(expected);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. A thread writes its own
        // element of mismatches, so the counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (parser.parse("I'll send it by the twenty-first of June", reference) != expected) ++mismatches[t];
            }
        });
    }
    // The counters may be read only after the joins.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The variants change the range end or the phrase. The set receives four matches, but the plain
// copy equals the original and hashes alike, so three remain.
TEST(DueDateMatch, EqualityAndHashingCoverEveryField) {
    const DueDateMatch match{Date(100), "by Friday", {3, 12}};
    DueDateMatch shifted = match;
    shifted.range.end = 13;
    DueDateMatch otherPhrase = match;
    otherPhrase.phrase = "Friday";
    EXPECT_NE(shifted, match);
    EXPECT_NE(otherPhrase, match);
    EXPECT_EQ(std::unordered_set<DueDateMatch>({match, DueDateMatch(match), shifted, otherPhrase}).size(), 3u);
}

}  // namespace
}  // namespace quorvel
