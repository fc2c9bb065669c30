#include "Quorvel/views/DaySection.hpp"

#include <algorithm>

#include "Quorvel/app/DateFilter.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

DaySections::DaySections(Date now, const icu::TimeZone& timeZone, const icu::Locale& locale) : weekAgo_(std::nullopt) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(timeZone, locale, status));
    if (U_SUCCESS(status)) {
        calendar->setTime(now.secondsSince1970() * 1000.0, status);
        for (const auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar->set(field, 0);
        startOfToday_ = calendar->getTime(status) / 1000.0;
        calendar->add(UCAL_DATE, 1, status);
        startOfTomorrow_ = calendar->getTime(status) / 1000.0;
        calendar->add(UCAL_DATE, -2, status);
        startOfYesterday_ = calendar->getTime(status) / 1000.0;
    }
    if (const auto weekAgo = startDate(DateFilter::pastWeek, now, timeZone)) weekAgo_ = weekAgo->secondsSince1970();

    status = U_ZERO_ERROR;
    month_.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMM"), locale, status));
    if (U_FAILURE(status)) month_.reset();
    if (month_) month_->setTimeZone(timeZone);
}

std::string DaySections::title(Date date) const {
    const double seconds = date.secondsSince1970();
    if (seconds >= startOfToday_ && seconds < startOfTomorrow_) return today;
    if (seconds >= startOfYesterday_ && seconds < startOfToday_) return yesterday;
    if (weekAgo_ && seconds > *weekAgo_) return pastSevenDays;
    if (!month_) return {};
    icu::UnicodeString text;
    month_->format(seconds * 1000.0, text);
    return Unicode::toUtf8(text);
}

std::vector<DaySection> DaySections::group(const std::vector<Meeting>& meetings) const {
    std::vector<DaySection> sections;
    for (const Meeting& meeting : meetings) {
        std::string sectionTitle = title(meeting.date);
        auto section = std::find_if(sections.begin(), sections.end(),
                                    [&](const DaySection& existing) { return existing.title == sectionTitle; });
        if (section == sections.end()) {
            sections.push_back({std::move(sectionTitle), {meeting}});
        } else {
            section->meetings.push_back(meeting);
        }
    }
    return sections;
}

}  // namespace quorvel
