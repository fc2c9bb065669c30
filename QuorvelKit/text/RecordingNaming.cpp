/*
 * Reads dates out of recording file names and makes titles for new or imported meetings. Reading a
 * date takes two stages: a regular expression finds text of the right shape, then a strict ICU
 * parse decides whether it is a real date. Default titles go the other way, from a date to text in
 * the locale's own pattern. Imported titles depend on the extension sets, which are built once on
 * first use.
 */
#include "QuorvelKit/text/RecordingNaming.hpp"

#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel::RecordingNaming {
namespace {

constexpr double millisecondsPerSecond = 1000;

const Rx& writtenDate() {
    static const Rx rx(R"((\d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}))", true);
    return rx;
}

}  // namespace

const std::unordered_set<std::string>& audioExtensions() {
    static const std::unordered_set<std::string> set{"m4a", "mp3", "wav", "aif", "aiff", "aifc", "caf", "aac", "flac"};
    return set;
}

const std::unordered_set<std::string>& videoExtensions() {
    static const std::unordered_set<std::string> set{"mp4", "mov", "m4v"};
    return set;
}

const std::unordered_set<std::string>& supportedExtensions() {
    static const std::unordered_set<std::string> set = [] {
        // Works on a copy, so the audio set itself stays unchanged.
        std::unordered_set<std::string> all = audioExtensions();
        all.insert(videoExtensions().begin(), videoExtensions().end());
        return all;
    }();
    return set;
}

std::optional<Date> date(std::string_view fileName, const icu::TimeZone& timeZone) {
    const auto match = writtenDate().firstMatch(fileName);
    if (!match) return std::nullopt;
    const auto written = match->group(1);
    if (!written) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    // The fixed locale keeps the user's own calendar and digits out of the parse. The quotes make
    // "at" literal text instead of pattern letters.
    icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd 'at' HH.mm.ss"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    formatter.setTimeZone(timeZone);
    formatter.setLenient(false);  // month 13 or 99 minutes are not dates
    const icu::UnicodeString text = Unicode::toUnicode(*written);
    icu::ParsePosition position(0);
    const UDate parsed = formatter.parse(text, position);
    // ICU reports a failed parse through the position, not the returned value, so that is checked
    // before the value is used. The whole text must also have been consumed.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
    return Date(parsed / millisecondsPerSecond);
}

std::string defaultTitle(Date date, MeetingSource source, const icu::Locale& locale, const icu::TimeZone& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // In an ICU skeleton "j" stands for the hour in the locale's preferred 12- or 24-hour cycle.
    // The generator is used only if creating it succeeded.
    icu::UnicodeString pattern =
        U_SUCCESS(status) ? generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status) : icu::UnicodeString();
    if (U_FAILURE(status) || pattern.isEmpty()) {
        // ICU calls do nothing when handed a status that already holds a failure, so it must be
        // cleared before the fallback pattern is used.
        status = U_ZERO_ERROR;
        pattern = icu::UnicodeString("MMM d, HH:mm");
    }
    icu::SimpleDateFormat formatter(pattern, locale, status);
    icu::UnicodeString formatted;
    if (U_SUCCESS(status)) {
        formatter.setTimeZone(timeZone);
        formatter.format(date.secondsSince1970() * millisecondsPerSecond, formatted);
    }
    const std::string prefix = source == MeetingSource::iphone ? "iPhone recording – " : "Meeting – ";
    return prefix + Unicode::toUtf8(formatted);
}

std::string defaultTitle(Date date, MeetingSource source) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return defaultTitle(date, source, icu::Locale::getDefault(), *zone);
}

std::string importedTitle(std::string_view fileName) {
    // A leading dot marks a hidden name, not an extension.
    const std::size_t dot = fileName.rfind('.');
    // Only the last dot counts: "a.b.m4a" gives "a.b".
    std::string base(dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot));

    const std::size_t first = base.find_first_not_of('.');
    const std::string undotted =
        first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('.') - first + 1);
    // A name that is nothing but a supported extension makes no title: ".m4a" keeps its dot above,
    // is stripped to "m4a" here, and ends up as "Imported meeting".
    if (supportedExtensions().count(Unicode::lowercased(undotted)) != 0) base.clear();

    // "team_sync-notes" becomes "team sync notes"; runs of spaces that this creates are collapsed
    // next.
    for (char& c : base) {
        if (c == '_' || c == '-') c = ' ';
    }
    const std::string collapsed = TextTools::collapseWhitespace(base);
    if (collapsed.empty()) return "Imported meeting";
    return TextTools::capitalizedFirst(collapsed);
}

}  // namespace quorvel::RecordingNaming
