/*
 * Checks which topics ExtractiveSummarizer::topics picks from a transcript, and in what order. A
 * table of cases feeds one parameterized test, which turns the texts into a transcript with one
 * speaker and compares the ordered result. Two separate tests cover what the table can't express:
 * a second speaker joining, and a transcript without lines.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuorvelKit/text/ExtractiveSummarizer.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each text becomes one line with the same times and speaker key, so cases differ just in wording,
// speaker name and limit.
MeetingTranscript transcript(const std::vector<std::string>& texts, const std::string& speaker = "Ana") {
    MeetingTranscript result{"Weekly", Date(1741787400), 600, {}};
    for (const auto& text : texts) result.lines.push_back({0, 1, "S1", speaker, text, {}});
    return result;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The order of the expected list matters, because ElementsAreArray compares position by position.
struct TopicCase {
    std::string name;
    std::vector<std::string> lines;
    std::string speaker;
    std::size_t limit;
    std::vector<std::string> expected;
};

class TopicsTests : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicsTests, Topics) {
    const auto& c = GetParam();
    EXPECT_THAT(ExtractiveSummarizer::topics(transcript(c.lines, c.speaker), c.limit), ElementsAreArray(c.expected));
}

// Heavier topics come first and equal weights fall back to the key's alphabetical order. In
// LimitCutsTheList, zebras is said three times, apples and mangoes twice each; with a limit of 2,
// zebras leads, apples wins the tie and mangoes is cut.
INSTANTIATE_TEST_SUITE_P(
    Examples, TopicsTests,
    ::testing::Values(
        // The pair weighs 4.4; the single "budget" (4) is skipped because its stem is taken.
        TopicCase{"PairBeforeItsOwnNoun",
                  {"We need a budget review.", "The budget review is late.", "The budget is big, the budget grows."},
                  "Ana",
                  5,
                  {"budget review"}},
        TopicCase{"CommaBreaksAPair", {"Our budget, plan and budget, plan."}, "Ana", 5, {"budget"}},
        TopicCase{"GenericNounsOnlyInPairs",
                  {"A good team meeting.", "Another team meeting.", "The meeting, the meeting, the meeting."},
                  "Ana",
                  5,
                  {"team meeting"}},
        TopicCase{
            "TimeWordBreaksThePhrase", {"The new Monday launch.", "The new Monday launch."}, "Ana", 5, {"launch"}},
        TopicCase{"ShortDigitApostropheAndStopWordsNeverCount",
                  {"The ox ox, v2 v2, budget's budget's, theirs theirs, vendor vendor."},
                  "Ana",
                  5,
                  {"vendor"}},
        TopicCase{"SpeakerNameWordsAreUnusable", {"The speaker notes. The speaker notes."}, "Speaker 2", 5, {"notes"}},
        // In Turkish, I is the capital of ı: the name is unusable in any case.
        TopicCase{"SpeakerNameWordsInAnyCaseAreUnusable", {"The ışık notes. The ışık notes."}, "Işık", 5, {"notes"}},
        TopicCase{"WithoutRepeatsFirstStemsByKey",
                  {"Zebras, apples, mangoes and kiwis."},
                  "Ana",
                  3,
                  {"apples", "kiwis", "mangoes"}},
        TopicCase{"EqualWeightsOrderedByKey",
                  {"Zebras, zebras, apples, apples, mangoes, mangoes."},
                  "Ana",
                  5,
                  {"apples", "mangoes", "zebras"}},
        TopicCase{"LimitCutsTheList",
                  {"Zebras, zebras, zebras, apples, apples, mangoes, mangoes."},
                  "Ana",
                  2,
                  {"zebras", "apples"}},
        TopicCase{"EmptyText", {"", ""}, "Ana", 5, {}},
        TopicCase{"NothingUsable", {"Um, uh, yes, ok, 42."}, "Ana", 5, {}},
        TopicCase{
            "SpokenFillersAndNumberWordsAreNoTopics",
            {"Mm-hmm, the remote control.", "Mm-hmm. Like, two or three buttons?", "Mmm, cuz it's cheaper.",
             "I dunno, like, two buttons on the remote control.", "Mmm. Mm-hmm, three, like I said.", "Dunno. Two."},
            "Ana",
            5,
            {"remote control", "buttons"}}),
    [](const ::testing::TestParamInfo<TopicCase>& info) { return info.param.name; });

// The same words are scored twice. Adding a line by "Speaker 2" turns "speaker notes" into
// "notes", although Ana's line is the one that says it: name words are gathered from the whole
// transcript before any line is scored. The parameterized cases run under the Examples/ prefix, so
// this plain TEST can share their suite name.
TEST(TopicsTests, SpeakerNameStopsTheWordWhereverItIsSaid) {
    auto meeting = transcript({"The speaker notes. The speaker notes."}, "Ana");
    EXPECT_THAT(ExtractiveSummarizer::topics(meeting, 5), ElementsAre("speaker notes"));
    meeting.lines.push_back({0, 1, "S2", "Speaker 2", "Hello.", {}});
    EXPECT_THAT(ExtractiveSummarizer::topics(meeting, 5), ElementsAre("notes"));
}

TEST(TopicsTests, NoLinesGiveNoTopics) { EXPECT_THAT(ExtractiveSummarizer::topics(MeetingTranscript{}, 5), IsEmpty()); }

}  // namespace
}  // namespace quorvel
