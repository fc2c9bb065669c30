/*
 * Checks how action items are drawn from a meeting transcript, from whole transcripts down to the
 * static helpers. Small builders make lines and expected drafts, and extracted() runs an extractor
 * whose due date parser works in UTC on a transcript with a fixed meeting date. The expected
 * drafts hold the cleaned task, its owner and speaker key, the due date with its phrase, and the
 * time of the sentence. Later tests take the cleaning, plausibility, duplicate and name rules one
 * by one, which helps to locate a failure in the larger table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "QuorvelKit/text/ActionItemExtractor.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {
namespace {

// The time zone is allocated by ICU and adopted by the calendar, so it is not deleted here.
std::unique_ptr<icu::Calendar> utcCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar =
        std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// Wednesday 12 March 2025, 15:00 UTC, and midnights of that week.
const Date meetingDate(1'741'791'600);
// 54,000 seconds, or 15 hours, before meetingDate. Due dates are compared with the midnight that
// starts the day, even for "by end of day".
const Date meetingDay(1'741'737'600);
// 172,800 seconds, or two days, after meetingDay: Friday 14 March.
const Date friday(1'741'910'400);

// The UTC calendar keeps expected dates independent of the machine's time zone. The temporary
// calendar dies when this statement ends, so the parser has to hold its own copy.
ActionItemExtractor extractor() { return ActionItemExtractor{DueDateParser(*utcCalendar())}; }

// A line lasts 4 seconds, the span that the sentence timestamp test relies on.
TranscriptLine said(const char* key, const char* name, double start, std::string text) {
    return TranscriptLine{start, start + 4, key, name, std::move(text), {}};
}

// The meeting date is the reference for relative phrases, so "by Friday" means the Friday after
// that Wednesday.
std::vector<ActionItemDraft> extracted(const std::vector<TranscriptLine>& lines) {
    return extractor().extract(MeetingTranscript{"Planning", meetingDate, 600, lines});
}

// The time comes before the due date and phrase here, unlike in ActionItemDraft, so that rows
// without a due date can leave the last two out.
ActionItemDraft draft(std::string text, std::optional<std::string> owner, std::optional<std::string> key, double at,
                      std::optional<Date> due = std::nullopt, std::optional<std::string> phrase = std::nullopt) {
    return ActionItemDraft{std::move(text), std::move(owner), std::move(key), due, std::move(phrase), at};
}

struct ExtractRow {
    const char* name;
    std::vector<TranscriptLine> lines;
    std::vector<ActionItemDraft> expected;
};

TEST(ActionItemExtractor, Examples) {
    const std::vector<ExtractRow> rows = {
        {"self commitment with a due date",
         {said("S1", "Sam", 3, "I'll send the deck by Friday.")},
         {draft("Send the deck", "Sam", "S1", 3, friday, "by Friday")}},
        {"addressed request, key from the speaker of that name",
         {said("S1", "Ana", 0, "Sarah, can you update the roadmap?"), said("S2", "Sarah", 8, "The weather is nice.")},
         {draft("Update the roadmap", "Sarah", "S2", 0)}},
        {"addressed request, the speaker named in capitals on a Turkish keyboard",
         {said("S1", "Ana", 0, "Isaac, can you update the roadmap?"), said("S2", "İSAAC", 8, "Sure.")},
         {draft("Update the roadmap", "Isaac", "S2", 0)}},
        {"addressed request, nobody speaks under that name",
         {said("S1", "Ana", 0, "Sarah, can you update the roadmap?")},
         {draft("Update the roadmap", "Sarah", std::nullopt, 0)}},
        {"a capitalised lead-in is taken for the name",
         {said("S1", "Ana", 0, "Okay, Sarah, can you update the roadmap?")},
         {}},
        {"open request with a trailing name",
         {said("S1", "Ana", 0, "Can you send me the notes, Tom?")},
         {draft("Send me the notes", "Tom", std::nullopt, 0)}},
        {"open request taken on by the next speaker",
         {said("A", "Ana", 0, "Could you look into the billing issue?"),
          said("B", "Ben", 5, "Sure, I'll take care of it.")},
         {draft("Look into the billing issue", "Ben", "B", 0), draft("Take care of it", "Ben", "B", 5)}},
        {"open request followed by the same speaker",
         {said("A", "Ana", 0, "Could you look into the billing issue?"), said("A", "Ana", 5, "Sure, that works.")},
         {draft("Look into the billing issue", std::nullopt, std::nullopt, 0)}},
        {"can you without a question mark",
         {said("A", "Ana", 0, "Can you send the file.")},
         {draft("Send the file", std::nullopt, std::nullopt, 0)}},
        {"so can you without a question mark", {said("A", "Ana", 0, "So can you send the file.")}, {}},
        {"so can you as a question",
         {said("A", "Ana", 0, "So can you send the file?")},
         {draft("Send the file", std::nullopt, std::nullopt, 0)}},
        {"please in a question", {said("A", "Ana", 0, "Please can you send it?")}, {}},
        {"please to the team",
         {said("A", "Ana", 0, "Team, please update the doc.")},
         {draft("Update the doc", std::nullopt, std::nullopt, 0)}},
        {"commitments without a task",
         {said("A", "Ana", 0, "I'll do that."), said("A", "Ana", 5, "Let me share my screen."),
          said("A", "Ana", 10, "I'll be there."), said("A", "Ana", 15, "I think so.")},
         {}},
        {"a vague task once the due phrase is cut", {said("A", "Ana", 0, "I'll send it tomorrow.")}, {}},
        {"due at the end of the meeting day",
         {said("A", "Ana", 0, "I'll send the notes by end of day.")},
         {draft("Send the notes", "Ana", "A", 0, meetingDay, "by end of day")}},
        {"team need",
         {said("A", "Ana", 0, "We need to finalize the budget.")},
         {draft("Finalize the budget", std::nullopt, std::nullopt, 0)}},
        {"list header with a known owner",
         {said("A", "Ana", 0, "Action items: Bob will send the deck."), said("B", "Bob", 5, "Good.")},
         {draft("Send the deck", "Bob", "B", 0)}},
        {"too short", {said("A", "Ana", 0, "Ok.")}, {}},
        {"the later, better-owned duplicate takes the earlier place",
         {said("S1", "Sam", 0, "I'll send the deck to finance."),
          said("S1", "Sam", 5, "We need to finalize the budget."),
          said("S2", "Ana", 9, "Sarah, can you send the deck to finance by Friday?"), said("S3", "Sarah", 20, "Yes.")},
         {draft("Send the deck to finance", "Sarah", "S3", 9, friday, "by Friday"),
          draft("Finalize the budget", std::nullopt, std::nullopt, 5)}},
        {"keeps the capitals of the sentence",
         {said("S1", "Sam", 0, "Then I'll email the report to Finance and Legal.")},
         {draft("Email the report to Finance and Legal", "Sam", "S1", 0)}},
    };
    // The whole list is compared, so order, owner, key, due date, phrase and time have to agree as
    // well as the text.
    for (const auto& row : rows) EXPECT_EQ(extracted(row.lines), row.expected) << row.name;
}

TEST(ActionItemExtractor, TimestampIsTheSentenceStart) {
    const auto drafts = extracted({said("S1", "Sam", 10, "Thanks everyone. I'll send the deck by Friday.")});
    // Stops the test before drafts[0] is read if nothing was found.
    ASSERT_EQ(drafts.size(), 1u);
    // The task is the second sentence of a line running from 10 to 14, so its time has to fall
    // strictly inside the line.
    EXPECT_GT(drafts[0].timestamp, 10);
    EXPECT_LT(drafts[0].timestamp, 14);
}

TEST(ActionItemExtractor, EmptyAndNoiseTranscriptsGiveNothing) {
    EXPECT_TRUE(extracted({}).empty());
    EXPECT_TRUE(
        extracted({said("S1", "Sam", 0, ""), said("S1", "Sam", 1, "  "), said("S1", "Sam", 2, "Um, yeah.")}).empty());
}

TEST(ActionItemExtractor, TenThousandLinesOfFillerAndNoiseGiveNothing) {
    // The bytes FF and FE cannot occur in valid UTF-8, so this entry also checks that broken text
    // passes through without a crash or a draft.
    const std::vector<std::string> noise = {
        "Um, yeah.", "", "Okay okay okay okay okay.", "...", "\xFF\xFE broken", "Hmm, right, sure, cool, thanks, bye."};
    std::vector<TranscriptLine> lines;
    for (int i = 0; i < 10'000; ++i) {
        lines.push_back(
            said(i % 2 ? "S1" : "S2", i % 2 ? "Sam" : "Ana", i, noise[static_cast<std::size_t>(i) % noise.size()]));
    }
    EXPECT_TRUE(extracted(lines).empty());
}

TEST(ActionItemExtractor, CleanTask) {
    // The words end after 109 and 160 characters, x and y by the first and z by the second. The
    // expected cut comes at the space after 109, so a word that does not fit is dropped whole and
    // the ellipsis follows the last one kept.
    const std::string longTask = "prepare " + std::string(40, 'x') + " " + std::string(60, 'y') + " " +
                                 std::string(50, 'z') + " and the rest of the long list of things";
    // Lead-ins such as "also just" and "go ahead and" go, as do a closing "please" and a dangling
    // "by the" left by a removed date. Runs of spaces and tabs shrink to one space. Capitalising
    // can lengthen the text: "ß" becomes "SS".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  also just send the deck, please.  ", "Send the deck"},
        {"send it to Sam by the", "Send it to Sam"},
        {"send it to Sam no later than", "Send it to Sam"},
        {"\u201Cupdate the doc\u201D", "Update the doc"},
        {"- book the room, if possible, thanks", "Book the room, if possible, thanks"},
        {"go ahead and  book\tthe room for us okay?", "Book the room"},
        {"\u00DFend the notes", "SSend the notes"},
        {"", ""},
    };
    for (const auto& [task, expected] : rows) EXPECT_EQ(ActionItemExtractor::cleanTask(task), expected) << task;

    const std::string cut = ActionItemExtractor::cleanTask(longTask);
    EXPECT_EQ(cut, "Prepare " + std::string(40, 'x') + " " + std::string(60, 'y') + "…");
}

// A pronoun alone does not sink a task: "Send it" fails but "Take care of it" passes. "Help with
// the launch" fails while "helpdesk" inside a longer task does no harm, so the word has to stand
// by itself.
TEST(ActionItemExtractor, Plausibility) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"Send the deck", true},
        {"Finalize the budget", true},
        {"Send it", false},
        {"Take care of it", true},
        {"Do that", false},
        {"Be there", false},
        {"Share my screen", false},
        {"Send", false},
        {"Look into it then", false},
        {"Help with the launch", false},
        {"Review the helpdesk queue", true},
    };
    for (const auto& [task, expected] : rows) EXPECT_EQ(ActionItemExtractor::isPlausibleTask(task), expected) << task;
}

// The first two drafts use the same words apart from "the" and "to". They are tried in both orders
// to show that the draft with an owner survives wherever it stands.
TEST(ActionItemExtractor, Deduplicate) {
    const auto plain = draft("Send the deck to finance", std::nullopt, std::nullopt, 1);
    const auto owned = draft("Send the finance deck", "Sam", "S1", 2);
    const auto symbols = draft("!!", std::nullopt, std::nullopt, 3);
    const auto moreSymbols = draft("??", "Sam", std::nullopt, 4);
    EXPECT_EQ(ActionItemExtractor::deduplicate({plain, owned}), (std::vector<ActionItemDraft>{owned}));
    EXPECT_EQ(ActionItemExtractor::deduplicate({owned, plain}), (std::vector<ActionItemDraft>{owned}));
    EXPECT_EQ(ActionItemExtractor::deduplicate({symbols, moreSymbols}),
              (std::vector<ActionItemDraft>{symbols, moreSymbols}))
        << "drafts without terms are never duplicates";
}

// A first word that is a known name is enough, so "Priya Das" passes. "Sarah" passes though
// unknown, while ordinary capitalised openers such as "Team" and "Okay" do not.
TEST(ActionItemExtractor, LikelyNames) {
    const ActionItemExtractor::Names known = {"Priya", "Sam Lee"};
    const std::vector<std::pair<const char*, bool>> rows = {
        {"Priya", true}, {"Sam Lee", true}, {"Priya Das", true}, {"Team", false}, {"Okay", false}, {"Sarah", true},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(ActionItemExtractor::isLikelyName(name, known), expected) << name;
}

}  // namespace
}  // namespace quorvel
