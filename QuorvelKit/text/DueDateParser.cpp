/*
 * Finds the earliest due-date phrase in a text and turns it into a day of the parser's calendar.
 * parse takes the start of the reference day, runs each pattern of a fixed list over the text, has
 * dateOf compute a day for the match and keeps the match that starts first. The month and ordinal
 * tables serve both to build the patterns and to look up the matched words. Date steps go through
 * DayMath, which works on a clone, so parse leaves the stored calendar alone.
 */
#include "QuorvelKit/text/DueDateParser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/Rx.hpp"

namespace quorvel {

namespace {

// Selects the rule by which dateOf turns a match into a day. The last three kinds share one rule,
// since their patterns use the same group names for month and day.
enum class Kind {
    today,
    tomorrow,
    dayAfterTomorrow,
    endOfWeek,
    nextWeek,
    endOfMonth,
    nextMonth,
    relative,
    weekday,
    monthDay,
    dayOfMonth,
    numeric,
};

using Table = std::vector<std::pair<std::string, int>>;

const Table& monthNumbers() {
    static const Table table = {
        {"january", 1},  {"jan", 1},    {"february", 2},  {"feb", 2},       {"march", 3},     {"mar", 3},
        {"april", 4},    {"apr", 4},    {"may", 5},       {"june", 6},      {"jun", 6},       {"july", 7},
        {"jul", 7},      {"august", 8}, {"aug", 8},       {"september", 9}, {"sept", 9},      {"sep", 9},
        {"october", 10}, {"oct", 10},   {"november", 11}, {"nov", 11},      {"december", 12}, {"dec", 12},
    };
    return table;
}

const Table& ordinalDays() {
    static const Table table = [] {
        Table days = {
            {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},      {"fifth", 5},
            {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},       {"tenth", 10},
            {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},
            {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},
            {"thirtieth", 30},
        };
        const std::array<std::pair<const char*, int>, 10> compounds = {{{"twenty first", 21},
                                                                        {"twenty second", 22},
                                                                        {"twenty third", 23},
                                                                        {"twenty fourth", 24},
                                                                        {"twenty fifth", 25},
                                                                        {"twenty sixth", 26},
                                                                        {"twenty seventh", 27},
                                                                        {"twenty eighth", 28},
                                                                        {"twenty ninth", 29},
                                                                        {"thirty first", 31}}};
        for (const auto& [spaced, day] : compounds) {
            // Each compound goes in twice, as "twenty first" and "twenty-first", because lookUp
            // compares keys exactly.
            std::string hyphenated = spaced;
            std::replace(hyphenated.begin(), hyphenated.end(), ' ', '-');
            days.emplace_back(spaced, day);
            days.emplace_back(hyphenated, day);
        }
        return days;
    }();
    return table;
}

const Table& countWords() {
    // The relative pattern writes its count words out instead of using this table, so a new word
    // has to be added in both places; one known to the pattern alone would count as 1 in
    // relativeDate.
    static const Table table = {
        {"a", 1},         {"an", 1},          {"one", 1},   {"two", 2},   {"three", 3}, {"four", 4},
        {"five", 5},      {"six", 6},         {"seven", 7}, {"eight", 8}, {"nine", 9},  {"ten", 10},
        {"couple of", 2}, {"a couple of", 2}, {"few", 3},   {"a few", 3},
    };
    return table;
}

// Position + 1 is the calendar's weekday number (1 = Sunday).
constexpr std::array<std::string_view, 7> weekdayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                          "thursday", "friday", "saturday"};

std::optional<int> lookUp(const Table& table, const std::string& key) {
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// The table's keys, longest first, so that "september" wins over "sep"; spaces match any one whitespace.
std::string alternation(const Table& table) {
    std::vector<std::string> keys;
    for (const auto& entry : table) keys.push_back(entry.first);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string joined;
    for (const auto& key : keys) {
        if (!joined.empty()) joined += '|';
        for (const char c : key) {
            if (c == ' ') {
                joined += "\\s";
            } else {
                joined += c;
            }
        }
    }
    return joined;
}

struct Pattern {
    Kind kind;
    Rx expression;
};

// In the order in which they are tried; earlier patterns win ties.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> list = [] {
        const std::string keyword = R"((?:(?:by|before|on|until|till|due|no later than|for)\s+)?)";
        const std::string months = alternation(monthNumbers());
        const std::string ordinals = alternation(ordinalDays());
        const std::vector<std::pair<Kind, std::string>> sources = {
            {Kind::dayAfterTomorrow, R"(\bthe day after tomorrow\b)"},
            {Kind::tomorrow, R"(\btomorrow(?:\s+(?:morning|afternoon|evening|night))?\b)"},
            {Kind::today,
             R"(\b(?:end of (?:the )?day|eod|close of business|cob|today|tonight|this (?:afternoon|evening))\b)"},
            {Kind::endOfWeek, R"(\b(?:(?:the )?end of (?:the |this )?week|eow|this week)\b)"},
            {Kind::nextWeek, R"(\bnext week\b)"},
            {Kind::endOfMonth, R"(\b(?:(?:the )?end of (?:the |this )?month|eom|this month)\b)"},
            {Kind::nextMonth, R"(\bnext month\b)"},
            {Kind::relative,
             R"(\b(?:in|within)\s+(?<count>\d+|a couple of|a few|couple of|few|an?|one|two|three|four|five|six|seven|eight|nine|ten)\s+(?<unit>days?|weeks?|months?)\b)"},
            {Kind::monthDay, R"(\b(?<month>)" + months + R"()\.?\s+(?:the\s+)?(?<day>\d{1,2}(?:st|nd|rd|th)?|)" +
                                 ordinals + R"()(?:,?\s+(?<year>\d{4}))?\b)"},
            {Kind::dayOfMonth, R"(\b(?:the\s+)?(?<day>\d{1,2}(?:st|nd|rd|th)?|)" + ordinals + R"()\s+of\s+(?<month>)" +
                                   months + R"()\b)"},
            {Kind::numeric, R"(\b(?<month>1[0-2]|0?[1-9])/(?<day>3[01]|[12]\d|0?[1-9])(?:/(?<year>\d{2,4}))?\b)"},
            {Kind::weekday,
             R"(\b(?<modifier>this coming|this|next|coming)?\s*(?<weekday>monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)"},
        };
        std::vector<Pattern> compiled;
        for (const auto& [kind, body] : sources) compiled.push_back({kind, Rx(keyword + body, true)});
        return compiled;
    }();
    return list;
}

// A decimal integer of ASCII digits with an optional sign; anything else, or an overflow, is none.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Anything left behind the digits makes the whole text fail, so "21st" gives none; dayNumber
    // therefore cuts out the digits before it calls this.
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

// The lower-cased text of a named group of a match; none when the group took no part.
std::optional<std::string> loweredGroup(const RxMatch& match, std::string_view name) {
    const auto text = match.namedGroup(name);
    if (!text) return std::nullopt;
    return Unicode::lowercased(*text);
}

// Day arithmetic on a private copy of the parser's calendar; every result that the calendar
// cannot give (out of its range, an amount too large) is none.
class DayMath {
public:
    explicit DayMath(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
        // Lenient fields roll over instead of failing: in a Gregorian calendar, February 30 of
        // 2025 becomes March 2.
        calendar_->setLenient(true);
        // The first moment of a day whose midnight repeats, like the start of a day elsewhere.
        calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    }

    std::optional<UDate> startOfDay(UDate date) {
        if (!at(date)) return std::nullopt;
        for (const auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
            calendar_->set(field, 0);
        return time();
    }

    std::optional<UDate> adding(UCalendarDateFields field, std::int64_t amount, UDate date) {
        // ICU takes a 32-bit amount. Without this test the cast below would turn a larger count
        // into a different number.
        if (amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max()) {
            return std::nullopt;
        }
        if (!at(date)) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // Calendar addition keeps the local time across a clock change, where adding 24 hours
        // would not. It also pins the day to the month's end: January 31 plus one month is the
        // last day of February.
        calendar_->add(field, static_cast<int32_t>(amount), status);
        if (U_FAILURE(status)) return std::nullopt;
        return time();
    }

    std::optional<UDate> addingDays(std::int64_t days, UDate date) { return adding(UCAL_DATE, days, date); }

    std::optional<int32_t> component(UCalendarDateFields field, UDate date) {
        if (!at(date)) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t value = calendar_->get(field, status);
        if (U_FAILURE(status)) return std::nullopt;
        return value;
    }

    std::optional<int32_t> weekday(UDate date) { return component(UCAL_DAY_OF_WEEK, date); }

    // The first day of the calendar week that holds `date`.
    std::optional<UDate> weekStart(UDate date) {
        const auto day = startOfDay(date);
        if (!day) return std::nullopt;
        const auto w = weekday(*day);
        if (!w) return std::nullopt;
        // The days since the week began, from 0 to 6. With Monday (2) as the first day, Wednesday
        // (4) gives (4 - 2 + 7) % 7 = 2 and Sunday (1) gives 6.
        return addingDays(-((*w - calendar_->getFirstDayOfWeek() + 7) % 7), *day);
    }

    // The month that holds `date`, as its first moment and the first moment of the month after.
    std::optional<std::pair<UDate, UDate>> monthInterval(UDate date) {
        if (!at(date)) return std::nullopt;
        // Moving to day 1 first keeps the month step below from being pinned to a shorter month.
        // The end is then the first of the following month and lies outside the interval.
        calendar_->set(UCAL_DATE, 1);
        const auto first = time();
        if (!first) return std::nullopt;
        const auto start = startOfDay(*first);
        if (!start) return std::nullopt;
        const auto end = adding(UCAL_MONTH, 1, *start);
        if (!end) return std::nullopt;
        return std::pair{*start, *end};
    }

    // Midnight of a day given by year, month (1 to 12) and day, unchecked against each other.
    std::optional<UDate> date(UCalendarDateFields yearField, int32_t year, int32_t month, int32_t day) {
        // Fields left over from an earlier call would compete with the ones set here or add a time
        // of day; after clear, the unset time fields count as zero.
        calendar_->clear();
        calendar_->set(yearField, year);
        calendar_->set(UCAL_MONTH, month - 1);
        calendar_->set(UCAL_DATE, day);
        return time();
    }

private:
    // ICU calendars cover about 5.8 million years either side of 1970 and clamp beyond that.
    static constexpr double limit = 183'882'168'921'600'000.0;

    static bool inRange(UDate date) { return std::isfinite(date) && std::fabs(date) < limit; }

    bool at(UDate date) {
        if (!inRange(date)) return false;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(date, status);
        return U_SUCCESS(status);
    }

    std::optional<UDate> time() {
        UErrorCode status = U_ZERO_ERROR;
        const UDate date = calendar_->getTime(status);
        // The result is tested again because arithmetic from a valid date can reach the limit,
        // where a clamped value would pass for a real day.
        if (U_FAILURE(status) || !inRange(date)) return std::nullopt;
        return date;
    }

    // Scratch state. Each public method first moves it with at or clear, so no result depends on
    // the call before, but one DayMath must not be used by two threads at once.
    std::unique_ptr<icu::Calendar> calendar_;
};

std::optional<UDate> relativeDate(const RxMatch& match, DayMath& math, UDate start) {
    const std::string countText = loweredGroup(match, "count").value_or("1");
    std::int64_t count = 1;
    if (const auto number = decimalInteger(countText)) {
        count = *number;
    } else if (const auto word = lookUp(countWords(), countText)) {
        count = *word;
    }
    const std::string unit = loweredGroup(match, "unit").value_or("day");
    std::optional<UDate> date;
    if (unit.starts_with("week")) {
        // Tested before multiplying, since signed overflow is undefined behaviour. A count that
        // passes here may still be refused by adding, and the result is then the reference day.
        if (count <= std::numeric_limits<std::int64_t>::max() / 7) date = math.addingDays(count * 7, start);
    } else if (unit.starts_with("month")) {
        date = math.adding(UCAL_MONTH, count, start);
    } else {
        date = math.addingDays(count, start);
    }
    return date.value_or(start);
}

std::optional<UDate> weekdayDate(const RxMatch& match, DayMath& math, UDate start) {
    const auto name = loweredGroup(match, "weekday");
    if (!name) return std::nullopt;
    const auto found = std::find(weekdayNames.begin(), weekdayNames.end(), *name);
    if (found == weekdayNames.end()) return std::nullopt;
    const auto target = static_cast<int32_t>(found - weekdayNames.begin()) + 1;
    const auto w = math.weekday(start);
    if (!w) return std::nullopt;
    // Days ahead to the named weekday, with Sunday as 1. From a Wednesday (4), Friday (6) gives (6
    // - 4 + 7) % 7 = 2, Monday (2) gives 5, and Wednesday gives 0, which becomes 7 below.
    int32_t days = (target - *w + 7) % 7;
    if (days == 0) days = 7;  // a weekday name never means the reference day itself
    const UDate candidate = math.addingDays(days, start).value_or(start);
    // Of the modifiers, only "next" changes the day, and only if the plain weekday still falls in
    // the current week. From a Wednesday in Monday-first weeks, "next Friday" moves from 2 days
    // ahead to 9, while "next Monday", 5 days ahead, already lies in the following week and stays.
    if (loweredGroup(match, "modifier") == "next") {
        const auto candidateWeek = math.weekStart(candidate);
        // The first test keeps two failed lookups, which compare equal as empty optionals, from
        // passing for the same week.
        if (candidateWeek && candidateWeek == math.weekStart(start)) {
            return math.addingDays(7, candidate).value_or(candidate);
        }
    }
    return candidate;
}

std::optional<UDate> calendarDayDate(const RxMatch& match, DayMath& math, UDate start) {
    const auto monthText = loweredGroup(match, "month");
    if (!monthText) return std::nullopt;
    std::optional<std::int64_t> month = decimalInteger(*monthText);
    if (!month) month = lookUp(monthNumbers(), *monthText);
    if (!month) return std::nullopt;
    const auto dayText = match.namedGroup("day");
    const auto day = dayText ? DueDateParser::dayNumber(*dayText) : std::nullopt;
    // A day such as 45 fits the pattern's two digits but has no day number, so this match is given
    // up and parse looks at the pattern's next one.
    if (!day) return std::nullopt;
    const auto month32 = static_cast<int32_t>(*month);

    const auto yearText = loweredGroup(match, "year");
    const auto year = yearText ? decimalInteger(*yearText) : std::nullopt;
    if (year) {
        // A year below 100 gets 2000 added, so "3/14/25" and "3/14/2025" give the same day. A
        // written year is kept even if the day is long past.
        const auto fullYear = static_cast<int32_t>(*year < 100 ? *year + 2000 : *year);
        return math.date(UCAL_YEAR, fullYear, month32, *day);
    }
    // Without a year: this year's day, or next year's when it lies more than two weeks back.
    const auto startYear = math.component(UCAL_EXTENDED_YEAR, start);
    if (!startYear) return std::nullopt;
    const auto candidate = math.date(UCAL_EXTENDED_YEAR, *startYear, month32, *day);
    if (!candidate) return std::nullopt;
    // The comparison below is strict. On January 20, 2025, "January 6" is exactly 14 days back and
    // stays in 2025, while "January 5" moves to 2026.
    const UDate limit = math.addingDays(-14, start).value_or(start);
    if (*candidate < limit) return math.date(UCAL_EXTENDED_YEAR, *startYear + 1, month32, *day).value_or(*candidate);
    return candidate;
}

// None makes parse move on to the pattern's next match, whereas a failed day addition falls back
// to the day it started from, so the phrase is still reported.
std::optional<UDate> dateOf(Kind kind, const RxMatch& match, DayMath& math, UDate start) {
    switch (kind) {
        case Kind::today:
            return start;
        case Kind::tomorrow:
            return math.addingDays(1, start).value_or(start);
        case Kind::dayAfterTomorrow:
            return math.addingDays(2, start).value_or(start);
        case Kind::endOfWeek: {
            const auto w = math.weekday(start);
            if (!w) return std::nullopt;
            // Friday is 6, and 13 is 6 + 7, which keeps the difference positive: Wednesday (4)
            // gives 9 % 7 = 2, Friday gives 0 and so the day itself, Saturday (7) gives 6.
            return math.addingDays((13 - *w) % 7, start).value_or(start);  // this week's Friday, or the next
        }
        case Kind::nextWeek: {
            const auto week = math.weekStart(start);
            if (!week) return std::nullopt;
            // The phrase stands for the first day of the coming calendar week, not for seven days
            // ahead: from a Wednesday in Monday-first weeks it is the Monday five days later.
            return math.addingDays(7, *week).value_or(*week);
        }
        case Kind::endOfMonth: {
            const auto month = math.monthInterval(start);
            if (!month) return std::nullopt;
            // The interval ends on the first of the next month, so one day back is the last day of
            // this one, whatever its length: for January 15, February 1 less a day is January 31.
            return math.addingDays(-1, month->second).value_or(month->second);
        }
        case Kind::nextMonth: {
            const auto month = math.monthInterval(start);
            if (!month) return std::nullopt;
            return month->second;
        }
        case Kind::relative:
            return relativeDate(match, math, start);
        case Kind::weekday:
            return weekdayDate(match, math, start);
        case Kind::monthDay:
        case Kind::dayOfMonth:
        case Kind::numeric:
            return calendarDayDate(match, math, start);
    }
    return std::nullopt;
}

bool isSpaceOrTab(UChar32 c) { return c == ' ' || c == '\t'; }

std::unique_ptr<icu::Calendar> mondayFirst(const icu::Calendar& calendar) {
    // The argument stays as it is and the caller owns the copy. Monday as the first day puts
    // Sunday at the end of its week, which decides where "next week" begins and whether "next
    // Friday" skips a week.
    std::unique_ptr<icu::Calendar> copy(calendar.clone());
    copy->setFirstDayOfWeek(UCAL_MONDAY);
    return copy;
}

std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    // Uses ICU's default time zone and locale. A failure throws, so construction fails rather than
    // leaving a parser with a null calendar.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !calendar) throw std::runtime_error("ICU calendar unavailable");
    return calendar;
}

}  // namespace

DueDateParser::DueDateParser() : calendar_(mondayFirst(*userCalendar())) {}

DueDateParser::DueDateParser(const icu::Calendar& calendar) : calendar_(mondayFirst(calendar)) {}

// Each parser owns its calendar, so copying clones it, and a later setCalendar on one leaves the
// other unchanged.
DueDateParser::DueDateParser(const DueDateParser& other) : calendar_(other.calendar_->clone()) {}

DueDateParser& DueDateParser::operator=(const DueDateParser& other) {
    if (this != &other) calendar_.reset(other.calendar_->clone());
    return *this;
}

DueDateParser::~DueDateParser() = default;

void DueDateParser::setCalendar(const icu::Calendar& calendar) { calendar_.reset(calendar.clone()); }

std::optional<DueDateMatch> DueDateParser::parse(std::string_view text, Date reference) const {
    DayMath math(*calendar_);
    const auto start = math.startOfDay(reference.secondsSince1970() * 1000.0);
    if (!start) return std::nullopt;

    std::optional<DueDateMatch> best;
    std::size_t bestLength = 0;
    for (const auto& pattern : patterns()) {
        for (const auto& match : pattern.expression.matches(text)) {
            const auto date = dateOf(pattern.kind, match, math, *start);
            // A match without a valid day does not use up the pattern: the loop goes on to its
            // next match, and the break below comes after the first usable one.
            if (!date) continue;
            const auto range = match.range();
            // The weekday pattern can start at the space before the name: in "the Friday" it
            // matches " Friday". The phrase and the length used for ties leave that space out,
            // while the range keeps it.
            std::string phrase(Unicode::trimmed(match.matchedText(), isSpaceOrTab));
            const std::size_t length = Unicode::characterCount(phrase);
            // The earliest start wins, then the longer phrase, then the earlier pattern, as equal
            // length replaces nothing. In "the day after tomorrow" the tomorrow pattern matches at
            // 14 and loses to the full phrase at 0.
            if (!best || range.begin < best->range.begin || (range.begin == best->range.begin && length > bestLength)) {
                best = DueDateMatch{Date(*date / 1000.0), std::move(phrase), range};
                bestLength = length;
            }
            break;  // later matches of the same pattern are not looked at
        }
    }
    return best;
}

std::optional<int> DueDateParser::dayNumber(std::string_view text) {
    const icu::UnicodeString lower = Unicode::toUnicode(Unicode::lowercased(text));
    icu::UnicodeString collapsed;
    // Each run of whitespace shrinks to one plain space, so "twenty", a tab and "first" find the
    // key "twenty first".
    bool inWhitespace = false;
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        const UChar32 c = lower.char32At(i);
        if (Unicode::isWhitespace(c)) {
            if (!inWhitespace) collapsed.append(u' ');
            inWhitespace = true;
        } else {
            collapsed.append(c);
            inWhitespace = false;
        }
    }
    const std::string key = Unicode::toUtf8(collapsed);
    if (const auto day = lookUp(ordinalDays(), key)) return day;

    // The leading run of number characters ("21st" gives 21), read as a decimal integer.
    int32_t runEnd = 0;
    while (runEnd < collapsed.length() && Unicode::isNumber(collapsed.char32At(runEnd))) {
        runEnd = collapsed.moveIndex32(runEnd, 1);
    }
    if (runEnd == 0) return std::nullopt;
    const auto number = decimalInteger(Unicode::toUtf8(icu::UnicodeString(collapsed, 0, runEnd)));
    // The range is the same for each month. The 30 of "February 30" passes here, and the lenient
    // calendar in DayMath rolls the date over.
    if (!number || *number < 1 || *number > 31) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace quorvel
