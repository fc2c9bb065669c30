/*
 * Checks which sentences count as decisions and how they are collected from a transcript.
 * isDecision judges a single sentence, and extract applies that kind of judgement across the
 * lines, giving each draft the time of its sentence and leaving out near repeats. The builders fix
 * the date, speaker and line length, so tests vary the start and the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuorvelKit/text/DecisionExtractor.hpp"

namespace quorvel {
namespace {

MeetingTranscript transcriptOf(const std::vector<TranscriptLine>& lines) {
    return MeetingTranscript{"Planning", Date(1'741'791'600), 600, lines};
}

// The 5-second length bounds the time of a later sentence in the line.
TranscriptLine line(double start, std::string text) {
    return TranscriptLine{start, start + 5, "S1", "Ana", std::move(text), {}};
}

// A decision phrase is not enough by itself. A negation ("have not approved"), a leading "If" or a
// question turns it down, and "Have we decided" is a question even when it ends in a full stop.
// "We all agreed." fails because it names nothing that was decided. Capitals, curly apostrophes
// and leading spaces make no difference.
TEST(DecisionExtractor, DecisionTest) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"We decided to move the launch to March.", true},
        {"Let's go with the blue design for the homepage.", true},
        {"Let's see what the data says about churn.", false},
        {"So we agreed, but we have not approved the budget.", false},
        {"If we're going with option B, we need more time.", false},
        {"Have we decided to ship the beta on Friday.", false},
        {"Did we decide?", false},
        {"We decided to ship the beta on Friday?", false},
        {"We all agreed.", false},
        {"Okay, let's lock that in.", false},
        {"   the final decision is to keep the price", true},
        {"THE TEAM AGREED ON THE NEW PRICING MODEL.", true},
        {"Let’s stick with the current vendor for now.", true},
        {"We're going ahead with the migration next quarter.", true},
        {"Going forward, we review every pull request.", true},
        {"It's approved by legal as of this morning.", true},
        {"We haven't yet decided on the venue.", false},
        {"Let's circle back on the pricing next week.", false},
        {"The weather was lovely on the coast yesterday.", false},
        {"", false},
    };
    for (const auto& [sentence, expected] : rows) {
        EXPECT_EQ(DecisionExtractor::isDecision(sentence), expected) << sentence;
    }
}

TEST(DecisionExtractor, ExtractsSentencesWithTheirStartsAndDropsNearDuplicates) {
    const auto decisions = DecisionExtractor::extract(transcriptOf({
        line(10, "Thanks for joining. We decided to ship the beta on Friday."),
        line(40, "Sounds good."),
        line(70, "So we decided to ship the beta on Friday, right."),
        line(90, "the final decision is to keep the price"),
    }));
    // Two remain of three decision sentences: the one at 70 repeats the one at 10, and the earlier
    // is kept.
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].text, "We decided to ship the beta on Friday.");
    // The decision follows another sentence in a line from 10 to 15, so its time lies between
    // those two.
    EXPECT_GT(decisions[0].timestamp, 10);
    EXPECT_LT(decisions[0].timestamp, 15);
    EXPECT_EQ(decisions[1], (DecisionDraft{"The final decision is to keep the price", 90}));
}

// The first sentence of a line takes the line's start with nothing added, so exact equality on
// 12.5 holds.
TEST(DecisionExtractor, SingleSentenceKeepsTheLineStart) {
    const auto decisions =
        DecisionExtractor::extract(transcriptOf({line(12.5, "We decided to move the launch to March.")}));
    EXPECT_EQ(decisions, (std::vector<DecisionDraft>{{"We decided to move the launch to March.", 12.5}}));
}

TEST(DecisionExtractor, EmptyAndNoiseTranscriptsGiveNothing) {
    EXPECT_TRUE(DecisionExtractor::extract(transcriptOf({})).empty());
    std::vector<TranscriptLine> noise;
    // A third of the lines hold bytes that are invalid in UTF-8, and the rest are filler.
    for (int i = 0; i < 10'000; ++i) noise.push_back(line(i, i % 3 ? "Um, yeah, okay." : "\xFF\xFE [MUSIC]"));
    EXPECT_TRUE(DecisionExtractor::extract(transcriptOf(noise)).empty());
    EXPECT_TRUE(DecisionExtractor::extract(transcriptOf({line(0, ""), line(5, "   ")})).empty());
}

}  // namespace
}  // namespace quorvel
