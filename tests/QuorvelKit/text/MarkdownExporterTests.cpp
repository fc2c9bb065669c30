/*
 * Checks the Markdown note and the file name that MarkdownExporter builds from a meeting and its
 * records. The fixture supplies small builders and a fixed export date, locale and time zone, so
 * whole notes can be compared as exact text. One test renders the note in an Arabic locale and
 * runs its lines through ICU's bidirectional algorithm to see how they read on screen. The file
 * name tests stand apart and pass their own zones, because the day in the name depends on the
 * zone.
 */
#include "QuorvelKit/text/MarkdownExporter.hpp"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace quorvel {
namespace {

const Date meetingDate(1741115100);  // 4 March 2025 14:05 in New York
const Date exportDate(1741185000);   // 5 March 2025 09:30 in New York
const Date dueDate(1741366800);      // 7 March 2025 noon in New York

class MarkdownExporterTests : public ::testing::Test {
protected:
    // The defaults let a test name just the parts it cares about. The transcript is requested by
    // default, so a note without one in such a test comes from having no segments.
    std::string markdown(const Meeting& meeting, const std::vector<Speaker>& speakers = {},
                         const std::vector<TranscriptSegment>& segments = {},
                         const std::vector<Decision>& decisions = {}, const std::vector<ActionItem>& actionItems = {},
                         bool includeTranscript = true) const {
        return MarkdownExporter::markdown(meeting, speakers, segments, decisions, actionItems, includeTranscript,
                                          exportDate, locale, *zone);
    }

    // Sets just the title and date. The other fields keep their defaults, and EmptyMeeting relies
    // on these adding nothing to the note, not even a length after the date.
    static Meeting meeting(std::string title) {
        Meeting result;
        result.title = std::move(title);
        result.date = meetingDate;
        return result;
    }

    Speaker speaker(std::string key, std::string name) const {
        return {meetingID, std::move(key), std::move(name), true, false, 0, {}};
    }
    TranscriptSegment segment(std::string key, double start, std::string text) const {
        return {0, meetingID, 0, start, start + 4, std::move(key), std::move(text), {}};
    }
    // Owner, due date and phrase are separately optional, because the exporter words an item
    // differently for each combination.
    ActionItem item(std::string text, std::optional<std::string> owner, std::optional<Date> due,
                    std::optional<std::string> phrase, double timestamp, bool done) const {
        return {Uuid(), meetingID, std::move(text),         std::move(owner), {}, due, std::move(phrase), timestamp,
                done,   {},        InsightsOrigin::onDevice};
    }

    const icu::Locale locale{"en_US"};
    // ICU's createTimeZone hands ownership to the caller, hence the unique_ptr.
    const std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("America/New_York")};
    const Uuid meetingID;
};

// ICU writes a narrow no-break space before the day period.
const std::string meetingLong = "March 4, 2025 at 2:05\u202fPM";
const std::string exportLong = "March 5, 2025 at 9:30\u202fAM";
// Built from exportLong during static initialization, which runs in order of definition within a
// source file, so it must stay below that constant.
const std::string footer = "---\n_Exported from Quorvel on " + exportLong + ". Transcribed on this computer._\n";

// Decisions and action items keep their headings and show a placeholder when empty, whereas the
// summary, key points, topics and transcript vanish completely.
TEST_F(MarkdownExporterTests, EmptyMeeting) {
    EXPECT_EQ(markdown(meeting("Weekly sync")), "# Weekly sync\n\n_" + meetingLong +
                                                    "_\n\n## Decisions\n\n_No decisions were recorded._\n\n"
                                                    "## Action items\n\n_No action items were recorded._\n\n" +
                                                    footer);
}

TEST_F(MarkdownExporterTests, FullNote) {
    // The line break in the title must become a space, or the heading would end early. The
    // summary, in contrast, keeps its line break and its asterisks.
    auto m = meeting("Q3 plan:\nbudget");
    m.duration = 2700;
    m.summary = "Line one.\nLine *two*.";
    // Times gain an hour part from 3600 seconds on: 65 gives 1:05, while 3725 is 3600 + 2 * 60 + 5
    // and gives 1:02:05.
    m.keyPoints = {{"Budget is tight", 65}, {"Hiring waits", 3725}};
    m.topics = {"budget", "hiring plan"};
    // The key S1 occurs twice. The header still lists all three names, but the transcript labels
    // S1 with the first match, Dana.
    const std::vector<Speaker> speakers{speaker("S1", "Dana"), speaker("S2", "Ben"), speaker("S1", "Other")};
    // Keys without a speaker record get a made-up label: S7 becomes "Speaker 7", and guest becomes
    // plain "Speaker". The start of 61.5 seconds prints as 1:01, so fractions are dropped, not
    // rounded.
    const std::vector<TranscriptSegment> segments{segment("S1", 0, "Hello all."), segment("S2", 61.5, "Hi."),
                                                  segment("S7", 125, "Late."), segment("guest", 130, "Me too.")};
    // A timestamp that is not a number must print as 0:00 instead of reaching the clock
    // arithmetic.
    const std::vector<Decision> decisions{
        {Uuid(), meetingID, "Ship in March", 600, InsightsOrigin::onDevice},
        {Uuid(), meetingID, "Keep the price", std::numeric_limits<double>::quiet_NaN(), InsightsOrigin::claude}};
    // A due date wins over the phrase, so the first item shows "Mar 7, 2025" and not "by Friday".
    // The phrase appears when there is no date, as in the third item. With neither an owner nor a
    // due part, just the time follows the dash.
    const std::vector<ActionItem> items{
        item("Send the revised budget", "Dana", dueDate, "by Friday", 725, false),
        item("Book the room", {}, {}, {}, 75, true),
        item("Call the vendor", {}, {}, "end of week", 3600, false),
    };
    const std::string expected =
        "# Q3 plan: budget\n\n"
        "_" +
        meetingLong +
        " · 45 min · Dana, Ben, Other_\n\n"
        "## Summary\n\nLine one.\nLine *two*.\n\n"
        "## Key points\n\n- Budget is tight _(1:05)_\n- Hiring waits _(1:02:05)_\n\n"
        "**Topics:** budget, hiring plan\n\n"
        "## Decisions\n\n- Ship in March _(10:00)_\n- Keep the price _(0:00)_\n\n"
        "## Action items\n\n"
        "- [ ] Send the revised budget — **Dana**, due Mar 7, 2025, _(12:05)_\n"
        "- [x] Book the room — _(1:15)_\n"
        "- [ ] Call the vendor — due end of week, _(1:00:00)_\n\n"
        "## Transcript\n\n"
        "**Dana** [0:00]: Hello all.\n\n"
        "**Ben** [1:01]: Hi.\n\n"
        "**Speaker 7** [2:05]: Late.\n\n"
        "**Speaker** [2:10]: Me too.\n\n" +
        footer;
    EXPECT_EQ(markdown(m, speakers, segments, decisions, items), expected);

    // Without the transcript flag the Transcript block goes; so it does with no segments.
    const auto withoutTranscript = expected.substr(0, expected.find("## Transcript")) + footer;
    // The expected text is cut at the Transcript heading and the footer put back, so everything
    // before that heading must stay identical.
    EXPECT_EQ(markdown(m, speakers, segments, decisions, items, false), withoutTranscript);
    EXPECT_EQ(markdown(m, speakers, {}, decisions, items, true), withoutTranscript);
}

// A line as a reader of its direction sees it: the characters from left to right, by the Unicode
// bidirectional algorithm with the direction of the first strong character, without the controls.
std::string leftToRight(const std::string& line) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
    // ICU keeps a pointer to the text instead of copying it, so the text must stay alive and
    // unchanged until the reordered line is written.
    ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    // Mirroring swaps characters one for one and dropping controls only shortens the line, so the
    // source length is enough room. The returned length, not the buffer's size, marks the end of
    // the result.
    std::u16string shown(static_cast<std::size_t>(text.length()), u'\0');
    const int32_t length = ubidi_writeReordered(bidi.get(), shown.data(), static_cast<int32_t>(shown.size()),
                                                UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
    // One check covers both calls, because ICU functions do nothing when the status already holds
    // a failure. The warning about a missing terminator, which a completely filled buffer causes,
    // still counts as success.
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::string utf8;
    icu::UnicodeString(shown.data(), length).toUTF8String(utf8);
    return utf8;
}

// Gets the expected Arabic dates from ICU itself, so the test doesn't depend on how the installed
// locale data words them. Passing kNone as the time style gives a date alone.
std::string formatted(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time, Date when) {
    std::unique_ptr<icu::DateFormat> formatter(
        time == icu::DateFormat::kNone ? icu::DateFormat::createDateInstance(date, icu::Locale("ar_EG"))
                                       : icu::DateFormat::createDateTimeInstance(date, time, icu::Locale("ar_EG")));
    // The formatter takes ownership of the zone, so the raw pointer must not be deleted here.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone("America/New_York"));
    icu::UnicodeString text;
    std::string utf8;
    // ICU counts dates in milliseconds, hence the factor of 1000.
    formatter->format(when.secondsSince1970() * 1000, text).toUTF8String(utf8);
    return utf8;
}

// In a right-to-left locale the dates are Arabic and the lengths, clocks and labels English, and texts and
// names may be either: each piece of a line stands in its own isolate, so that it keeps its own order, and
// the emphasis marks stay outside.
TEST_F(MarkdownExporterTests, PiecesOfMixedDirectionKeepTheirOwnOrder) {
    auto m = meeting("الميزانية");
    // 76 minutes is one hour and 16 minutes, which the header must show as "1 hr 16 min".
    m.duration = 76 * 60;
    m.keyPoints = {{"الميزانية محدودة", 65}};
    m.topics = {"budget", "الميزانية", "2026 plan"};
    const std::vector<Speaker> speakers{speaker("S1", "Dana"), speaker("S2", "سارة")};
    const std::vector<ActionItem> items{item("Send the budget", "Dana", dueDate, {}, 725, false)};
    // Calls the exporter directly, because the fixture's helper always passes the en_US locale.
    const std::string note = MarkdownExporter::markdown(m, speakers, {segment("S2", 61.5, "Hello all.")}, {}, items,
                                                        true, exportDate, icu::Locale("ar_EG"), *zone);
    // U+2068 opens an isolate whose direction comes from its own first strong character, and
    // U+2069 closes it.
    const auto isolated = [](const std::string& piece) { return "\u2068" + piece + "\u2069"; };
    struct Line {
        std::string written;
        std::string shownPart;  // what reads from left to right within the line as shown
    };
    // The names are isolated one by one and then again as a list, so neither a name nor the list
    // disturbs its surroundings. Without isolates, a number after Arabic text joins the
    // right-to-left run: in the topics line, 2026 would move away from "plan". The header's text
    // lies completely inside isolates, which the search for a first strong character skips, so
    // that line falls back to left to right.
    for (const Line& line : {
             Line{"_" + isolated(formatted(icu::DateFormat::kLong, icu::DateFormat::kShort, meetingDate)) + " · " +
                      isolated("1 hr 16 min") + " · " + isolated(isolated("Dana") + ", " + isolated("سارة")) + "_",
                  " · 1 hr 16 min · Dana, "},
             Line{"- " + isolated("الميزانية محدودة") + " _(" + isolated("1:05") + ")_", " _(1:05)_"},
             Line{"**Topics:** " + isolated("budget") + ", " + isolated("الميزانية") + ", " + isolated("2026 plan"),
                  ", 2026 plan"},
             Line{"- [ ] " + isolated("Send the budget") + " — **" + isolated("Dana") + "**, due " +
                      isolated(formatted(icu::DateFormat::kMedium, icu::DateFormat::kNone, dueDate)) + ", _(" +
                      isolated("12:05") + ")_",
                  ", _(12:05)_"},
             Line{"**" + isolated("سارة") + "** [" + isolated("1:01") + "]: " + isolated("Hello all."),
                  "** [1:01]: Hello all."},
             Line{"_Exported from Quorvel on " +
                      isolated(formatted(icu::DateFormat::kLong, icu::DateFormat::kShort, exportDate)) +
                      ". Transcribed on this computer._",
                  ". Transcribed on this computer._"},
         }) {
        // The line breaks on both sides make this a match of the whole line, so stray marks before
        // or after it fail the test. The next check then looks at the displayed order, which the
        // stored text alone doesn't show.
        EXPECT_NE(note.find("\n" + line.written + "\n"), std::string::npos) << line.written << "\nin\n" << note;
        EXPECT_NE(leftToRight(line.written).find(line.shownPart), std::string::npos) << leftToRight(line.written);
    }
}

// A summary that is set but empty must behave like one never set, so no heading stands over
// nothing.
TEST_F(MarkdownExporterTests, EmptySummaryGivesNoSummaryBlock) {
    auto m = meeting("Weekly");
    m.summary = "";
    EXPECT_EQ(markdown(m).find("## Summary"), std::string::npos);
}

// Uses its own suite name because GoogleTest doesn't allow TEST and TEST_F in the same suite.
TEST(MarkdownExporterFileNameTests, FileName) {
    struct Case {
        std::string title;
        std::string expected;
    };
    // Characters that file systems reject, and the percent sign, are replaced one for one by a
    // hyphen, so "plan: budget" becomes "plan- budget". Spaces and dots at the ends stay: "
    // spaced. " gives two spaces after the date, the separator and the title's own. Accents,
    // symbols and # pass through unchanged.
    const std::vector<Case> cases{
        {"Q3 plan: budget/hiring", "2025-03-04 Q3 plan- budget-hiring.md"},
        {R"(a\b?c%d*e|f"g<h>i)", "2025-03-04 a-b-c-d-e-f-g-h-i.md"},
        {" spaced. ", "2025-03-04  spaced. .md"},
        {"Café ☕ #1", "2025-03-04 Café ☕ #1.md"},
    };
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("America/New_York"));
    for (const auto& c : cases) {
        Meeting m;
        m.title = c.title;
        m.date = meetingDate;
        EXPECT_EQ(MarkdownExporter::fileName(m, icu::Locale("en_US"), *zone), c.expected);
    }
    // The day is the one in the given zone: 19:05 UTC is already the next day in Tokyo.
    Meeting m;
    m.title = "x";
    m.date = meetingDate;
    // Tokyo is nine hours ahead of UTC, so 19:05 becomes 04:05 on 5 March.
    const std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    EXPECT_EQ(MarkdownExporter::fileName(m, icu::Locale("en_US"), *tokyo), "2025-03-05 x.md");
}

}  // namespace
}  // namespace quorvel
