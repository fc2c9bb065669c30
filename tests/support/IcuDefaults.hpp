#pragma once

#include <memory>

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace quorvel::testing {

// Sets ICU's default locale and time zone for the life of the object, restoring the old ones.
class IcuDefaults {
public:
    IcuDefaults(const char* locale, const char* zone)
        : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    }
    ~IcuDefaults() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        icu::TimeZone::adoptDefault(zone_.release());
    }
    IcuDefaults(const IcuDefaults&) = delete;
    IcuDefaults& operator=(const IcuDefaults&) = delete;

private:
    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

}  // namespace quorvel::testing
