/*
 * Files meetings under day and month titles by comparing their dates with bounds worked out in
 * advance. The constructor prepares the ICU calendar and month format, then seenFrom sets the
 * bounds, and must be called again when the day changes. title tests the bounds from the narrowest
 * range to the widest, and group relies on it for each meeting. Although const, title writes to
 * the memo of month titles, so calls on one object from several threads need a lock.
 */
#include "Quorvel/views/DaySection.hpp"


#include "Quorvel/app/DateFilter.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

namespace {

// Worked out titles kept at most, so that a long session can't grow the memo without end.
constexpr std::size_t rememberedMonths = 10000;

}  // namespace

DaySections::DaySections(Date now, const icu::TimeZone& timeZone, const icu::Locale& locale)
    : timeZone_(timeZone.clone()) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_.reset(icu::Calendar::createInstance(timeZone, locale, status));
    // Without a calendar the three day bounds stay 0, so the ranges for today and yesterday are
    // empty and match no date.
    if (U_FAILURE(status)) calendar_.reset();
    status = U_ZERO_ERROR;
    month_.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMM"), locale, status));
    if (U_FAILURE(status)) month_.reset();
    if (month_) month_->setTimeZone(timeZone);
    seenFrom(now);
}

void DaySections::seenFrom(Date now) {
    weekAgo_.reset();
    if (calendar_) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(now.secondsSince1970() * 1000.0, status);
        // Back to local midnight. The steps below move by calendar days, not by 86400 seconds, so
        // a day of 23 or 25 hours at a clock change still ends at midnight.
        for (const auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar_->set(field, 0);
        startOfToday_ = calendar_->getTime(status) / 1000.0;
        calendar_->add(UCAL_DATE, 1, status);
        startOfTomorrow_ = calendar_->getTime(status) / 1000.0;
        // The calendar already stands on tomorrow, so yesterday is two days back: from the 10th it
        // went to the 11th and now goes to the 9th.
        calendar_->add(UCAL_DATE, -2, status);
        startOfYesterday_ = calendar_->getTime(status) / 1000.0;
    }
    if (const auto weekAgo = startDate(DateFilter::pastWeek, now, *timeZone_)) weekAgo_ = weekAgo->secondsSince1970();
}

std::string DaySections::title(Date date) const {
    const double seconds = date.secondsSince1970();
    if (seconds >= startOfToday_ && seconds < startOfTomorrow_) return today;
    if (seconds >= startOfYesterday_ && seconds < startOfToday_) return yesterday;
    if (weekAgo_ && seconds > *weekAgo_) return pastSevenDays;
    if (!month_) return {};
    if (const auto known = months_.find(seconds); known != months_.end()) return known->second;
    icu::UnicodeString text;
    month_->format(seconds * 1000.0, text);
    // The memo is keyed by exact time, not by month, so it can grow with each new date; when full
    // it is emptied whole.
    if (months_.size() >= rememberedMonths) months_.clear();
    return months_.emplace(seconds, Unicode::toUtf8(text)).first->second;
}

std::vector<DaySection> DaySections::group(std::vector<Meeting> meetings) const {
    std::vector<DaySection> sections;
    std::unordered_map<std::string, std::size_t> sectionOf;
    for (Meeting& meeting : meetings) {
        std::string sectionTitle = title(meeting.date);
        // Holds an index, not a pointer, because push_back may move the sections. Titles Today,
        // Yesterday, Today give the indices 0, 1, 0.
        const auto [known, isNew] = sectionOf.try_emplace(sectionTitle, sections.size());
        if (isNew) sections.push_back({std::move(sectionTitle), {}});
        sections[known->second].meetings.push_back(std::move(meeting));
    }
    return sections;
}

}  // namespace quorvel
