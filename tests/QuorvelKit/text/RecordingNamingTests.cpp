/*
 * Checks how recording names turn into times and titles, and back. Tables of inputs and expected
 * results are walked by a loop that prints the failing input. Berlin is passed explicitly wherever
 * an exact time matters, because a stamp in a name carries no zone and would otherwise mean a
 * different instant on another machine.
 */
#include "QuorvelKit/text/RecordingNaming.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {
namespace {

// ICU gives the caller ownership of the new zone. An id it does not know yields its unknown zone,
// which behaves like GMT, so a misspelt id shows up as shifted times and not as a null.
std::unique_ptr<icu::TimeZone> zone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString(id)));
}

constexpr double march4th2025Utc = 1741046400;  // 2025-03-04 00:00:00 UTC

// Stamps are local time: 14.05.09 in Berlin is 13:05:09 UTC in March, while noon on 1 July, 119
// days later, is 10:00 UTC. An impossible date such as 29 February 2025 gives nothing instead of
// rolling over to 1 March.
TEST(RecordingNamingTests, DateFromFileName) {
    const auto berlin = zone("Europe/Berlin");
    struct Case {
        std::string name;
        std::optional<Date> expected;
    };
    const std::vector<Case> cases{
        {"iPhone Recording 2025-03-04 at 14.05.09.m4a", Date(march4th2025Utc + 13 * 3600 + 5 * 60 + 9)},
        {"notes 2025-03-04 at 14.05.09 copy.wav", Date(march4th2025Utc + 13 * 3600 + 5 * 60 + 9)},
        {"iPhone Recording 2025-07-01 at 12.00.00.m4a", Date(march4th2025Utc + 119 * 86400 + 10 * 3600)},  // summer
        {"Recording.m4a", std::nullopt},
        {"2025-13-40 at 99.99.99.m4a", std::nullopt},
        {"2025-02-29 at 10.00.00.m4a", std::nullopt},
        {"", std::nullopt},
        {"bad\xff 2025-03-04 at 14.05.09", Date(march4th2025Utc + 13 * 3600 + 5 * 60 + 9)},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordingNaming::date(c.name, *berlin), c.expected) << c.name;
}

// One second before the UTC new year, the local date differs by zone: Los Angeles is still at
// 15:59:59 on 31 December, Kolkata already at 05:29:59 on 1 January.
TEST(RecordingNamingTests, DateWrittenByThePhoneReadsBack) {
    const Date recorded(1'767'225'599);  // 2025-12-31 23:59:59 UTC
    for (const char* id : {"America/Los_Angeles", "Asia/Kolkata", "UTC", "Pacific/Chatham"}) {
        const auto timeZone = zone(id);
        UErrorCode status = U_ZERO_ERROR;
        // The quotes keep "at" literal, since bare letters are pattern fields.
        icu::SimpleDateFormat phone(icu::UnicodeString("yyyy-MM-dd 'at' HH.mm.ss"), icu::Locale("en_US_POSIX"), status);
        ASSERT_TRUE(U_SUCCESS(status));
        phone.setTimeZone(*timeZone);
        icu::UnicodeString written;
        // ICU dates count milliseconds, hence the factor of 1000.
        phone.format(recorded.secondsSince1970() * 1000, written);
        const std::string name = "iPhone Recording " + Unicode::toUtf8(written) + ".m4a";
        EXPECT_EQ(RecordingNaming::date(name, *timeZone), recorded) << name;
    }
}

TEST(RecordingNamingTests, DefaultTitle) {
    const auto berlin = zone("Europe/Berlin");
    const Date date(march4th2025Utc + 13 * 3600 + 5 * 60);  // 14:05 in Berlin
    const std::string english =
        RecordingNaming::defaultTitle(date, MeetingSource::recorded, icu::Locale("en_US"), *berlin);
    // rfind with position 0 is a starts-with test. The prefix stops before PM because the space
    // there differs between versions of the locale data.
    EXPECT_EQ(english.rfind("Meeting – Mar 4, 2:05", 0), 0u) << english;
    EXPECT_NE(english.find("PM"), std::string::npos) << english;

    const std::string german =
        RecordingNaming::defaultTitle(date, MeetingSource::iphone, icu::Locale("de_DE"), *berlin);
    EXPECT_EQ(german.rfind("iPhone recording – ", 0), 0u) << german;
    EXPECT_NE(german.find("14:05"), std::string::npos) << german;
    EXPECT_NE(german.find("März"), std::string::npos) << german;

    // Without a locale and zone only the fixed prefix is checked.
    for (MeetingSource source : {MeetingSource::sample, MeetingSource::imported, MeetingSource::recorded}) {
        EXPECT_EQ(RecordingNaming::defaultTitle(date, source).rfind("Meeting – ", 0), 0u);
    }
    EXPECT_EQ(RecordingNaming::defaultTitle(date, MeetingSource::iphone).rfind("iPhone recording – ", 0), 0u);
}

// Only the last extension goes, so "notes.final.mov" keeps its inner dot. A stem that is empty,
// all separators or itself an extension name falls back to the default title.
TEST(RecordingNamingTests, ImportedTitle) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"team_sync-2025.m4a", "Team sync 2025"},
        {"weekly   review .mp3", "Weekly review"},
        {".m4a", "Imported meeting"},
        {"mp3.mp3", "Imported meeting"},
        {"MP3.mp3", "Imported meeting"},
        {"já-vu.wav", "Já vu"},
        {"", "Imported meeting"},
        {"___.wav", "Imported meeting"},
        {"notes.final.mov", "Notes.final"},
        {"no extension", "No extension"},
        {"ßtand-up.m4a", "SStand up"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(RecordingNaming::importedTitle(name), expected) << name;
}

TEST(RecordingNamingTests, Extensions) {
    EXPECT_EQ(RecordingNaming::audioExtensions().size(), 9u);
    EXPECT_EQ(RecordingNaming::videoExtensions().size(), 3u);
    // 9 + 3 = 12 holds only while no extension is in both sets. Entries are lower case, so a
    // lookup must lower-case its key first.
    EXPECT_EQ(RecordingNaming::supportedExtensions().size(), 12u);
    EXPECT_EQ(RecordingNaming::supportedExtensions().count("flac"), 1u);
    EXPECT_EQ(RecordingNaming::supportedExtensions().count("m4v"), 1u);
    EXPECT_EQ(RecordingNaming::supportedExtensions().count("MP3"), 0u);
    EXPECT_EQ(RecordingNaming::folderName, "Quorvel");
    EXPECT_EQ(RecordingNaming::importedFolderName, "Imported on Mac");
}

}  // namespace
}  // namespace quorvel
