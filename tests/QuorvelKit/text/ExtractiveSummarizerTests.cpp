/*
 * Checks the summary built from a transcript by picking sentences out of it. Candidate sentences
 * become weighted term vectors, rank scores them by TextRank and by cue words, and select takes
 * the best while skipping near repeats. summarize joins these steps and writes an opening with
 * length, speakers and topics, followed by highlights or counts. The tests call the steps directly
 * with hand-made candidates and also run whole transcripts, and a plain matrix version of the
 * ranking serves as a second opinion on the scores.
 */
#include "QuorvelKit/text/ExtractiveSummarizer.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Candidate = ExtractiveSummarizer::Candidate;

// The double that 1 - 0.85 gives, which is not the double nearest to 0.15. Tests compare with it
// exactly, so a plain 0.15 would fail.
constexpr double baseScoreOfOne = 0.15000000000000002;

// Braced initialisers run from left to right, so the key is built from speaker before speaker is
// moved from.
TranscriptLine line(std::string speaker, std::string text, double start = 0) {
    return {start, start + 5, "S" + speaker, std::move(speaker), std::move(text), {}};
}

// With the default duration of 0 the opening mentions no length.
MeetingTranscript transcript(std::vector<TranscriptLine> lines, double duration = 0) {
    return {"Weekly", Date(1741787400), duration, std::move(lines)};
}

// A made-up word per number, so generated sentences share no terms.
std::string uniqueWord(std::size_t n) {
    // Writes n in base 26, lowest digit first: 0 gives "zqa", 25 gives "zqz" and 26 gives "zqab".
    // The loop tests n at its end so that 0 still gets a letter.
    std::string word = "zq";
    do {
        word += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return word;
}

// Sentence n uses the numbers 3n to 3n + 2, so two sentences never share a made-up word. Sentence
// 1 is "The zqd with zqe and zqf here."
std::string distinctSentence(std::size_t n) {
    return "The " + uniqueWord(3 * n) + " with " + uniqueWord(3 * n + 1) + " and " + uniqueWord(3 * n + 2) + " here.";
}

Candidate candidate(std::string text, std::size_t position = 0) {
    // Has to come before the return, which moves text away.
    auto terms = TextTools::terms(text);
    return {std::move(text), 0, "Ana", std::move(terms), position};
}

// Blank means blank in Unicode, so an em space or a no-break space is not speech, while a lone
// ellipsis is. A transcript with no lines counts as silent too.
TEST(MeetingTranscriptTests, HasNoSpeech) {
    struct Case {
        std::vector<std::string> texts;
        bool expected;
    };
    const std::vector<Case> cases{
        {{}, true}, {{""}, true}, {{"  ", "\n\t", "\u2003\u00a0"}, true}, {{"  ", " a "}, false}, {{"\n", "…"}, false},
    };
    for (const auto& c : cases) {
        std::vector<TranscriptLine> lines;
        for (const auto& text : c.texts) lines.push_back(line("Ana", text));
        EXPECT_EQ(transcript(lines).hasNoSpeech(), c.expected) << ::testing::PrintToString(c.texts);
    }
}

// Names are compared exactly, without trimming or case folding, so "a", "A" and " a" are three
// speakers.
TEST(MeetingTranscriptTests, SpeakerNamesInOrderOfFirstAppearance) {
    EXPECT_THAT(transcript({line("B", "x"), line("A", "x"), line("B", "x"), line("C", "x")}).speakerNames(),
                ElementsAre("B", "A", "C"));
    EXPECT_THAT(transcript({line("", "x"), line("a", "x"), line("A", "x"), line(" a", "x")}).speakerNames(),
                ElementsAre("", "a", "A", " a"));
    EXPECT_THAT(transcript({}).speakerNames(), IsEmpty());
}

TEST(ExtractiveSummarizerTests, NaturalList) {
    struct Case {
        std::vector<std::string> items;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a and b"},
        {{"a", "b", "c"}, "a, b and c"},
        {{"a", "b", "c", "d"}, "a, b, c and d"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractiveSummarizer::naturalList(c.items), c.expected);
}

// A decision is passed in, yet it must not be counted in the text: the fixed sentence replaces the
// whole summary.
TEST(ExtractiveSummarizerTests, NoSpeechGivesOnlyTheFixedSummary) {
    for (const auto& lines : std::vector<std::vector<TranscriptLine>>{{}, {line("Ana", ""), line("Ben", " \n ")}}) {
        const auto summary = ExtractiveSummarizer{}.summarize(transcript(lines, 600), {{"x", 1}}, {});
        EXPECT_EQ(summary.summary, "No speech was detected in this recording.");
        EXPECT_THAT(summary.keyPoints, IsEmpty());
        EXPECT_THAT(summary.topics, IsEmpty());
    }
}

// Filler yields no candidate sentences, so the counts stand where highlights would be. A duration
// of zero, below zero or NaN leaves the length out, while 2700 seconds reads as 45 minutes. Up to
// four speakers are named, and five become "5 speakers".
TEST(ExtractiveSummarizerTests, SpeechWithoutCandidatesGivesTheOpeningAndCounts) {
    struct Case {
        std::vector<TranscriptLine> lines;
        double duration;
        std::size_t decisions;
        std::size_t actionItems;
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {{line("Speaker 1", "Okay, yes.")}, 0, 0, 0, "Meeting with Speaker 1."},
        {{line("Speaker 1", "Um, yeah, okay. Uh, right, sure, cool.")}, 0, 0, 0, "Meeting with Speaker 1."},
        {{line("Ana", "Yes."), line("Ben", "Okay.")},
         2700,
         0,
         1,
         "45-minute meeting with Ana and Ben. 1 action item captured."},
        {{line("Ana", "Yes.")}, -30, 2, 0, "Meeting with Ana. 2 decisions captured."},
        {{line("Ana", "Yes.")}, nan, 1, 3, "Meeting with Ana. 1 decision and 3 action items captured."},
        {{line("A", "Yes."), line("B", "Yes."), line("C", "Yes."), line("D", "Yes.")},
         0,
         0,
         0,
         "Meeting with A, B, C and D."},
        {{line("A", "Yes."), line("B", "Yes."), line("C", "Yes."), line("D", "Yes."), line("E", "Yes.")},
         0,
         0,
         0,
         "Meeting with 5 speakers."},
        {{line("", "Yes.")}, 0, 0, 0, "Meeting with ."},
    };
    for (const auto& c : cases) {
        // The drafts are identical copies, because the summary uses how many there are and not
        // their text.
        const std::vector<DecisionDraft> decisions(c.decisions, DecisionDraft{"We decided.", 1});
        const std::vector<ActionItemDraft> actionItems(c.actionItems, ActionItemDraft{"Send it", {}, {}, {}, {}, 2});
        const auto summary = ExtractiveSummarizer{}.summarize(transcript(c.lines, c.duration), decisions, actionItems);
        EXPECT_EQ(summary.summary, c.expected);
        EXPECT_THAT(summary.keyPoints, IsEmpty());
    }
}

TEST(ExtractiveSummarizerTests, OpeningNamesAtMostThreeTopics) {
    // Each noun is said twice; "launch plan" is a recurring pair and outweighs the singles.
    const auto meeting =
        transcript({line("Ana", "The launch plan slipped. Our launch plan needs pricing, pricing."),
                    line("Ben", "Budget budget. Hiring freeze. Hiring freeze. Roadmap, roadmap. Vendor, vendor.")},
                   2700);
    const auto summary = ExtractiveSummarizer{}.summarize(meeting, {}, {});
    // Guards the three reads of topics below.
    ASSERT_GE(summary.topics.size(), 4U);
    // More than five terms recur in these lines, so the list stops at five, of which the opening
    // names the first three.
    EXPECT_EQ(summary.topics.size(), 5U);
    EXPECT_THAT(summary.summary,
                ::testing::StartsWith("45-minute meeting with Ana and Ben covering " + summary.topics[0] + ", " +
                                      summary.topics[1] + " and " + summary.topics[2] + ". "));
}

// The count is the square root rounded to the nearest whole number, held between 3 and 7 and
// limited by the candidates there are. The root of 12 is 3.46 and gives 3, that of 13 is 3.61 and
// gives 4, and that of 200 is cut to 7.
TEST(ExtractiveSummarizerTests, KeyPointCountFollowsTheSquareRootOfTheCandidates) {
    struct Case {
        std::size_t candidates;
        std::size_t keyPoints;
    };
    const std::vector<Case> cases{{1, 1},  {2, 2},  {3, 3},  {12, 3}, {13, 4}, {20, 4},
                                  {21, 5}, {30, 5}, {31, 6}, {42, 6}, {43, 7}, {200, 7}};
    for (const auto& c : cases) {
        std::vector<TranscriptLine> lines;
        // The sentences share no terms, so none is dropped as a repeat and the count depends on
        // the limit alone.
        for (std::size_t i = 0; i < c.candidates; ++i) lines.push_back(line("Ana", distinctSentence(i), 10.0 * i));
        const auto summary = ExtractiveSummarizer{}.summarize(transcript(lines), {}, {});
        EXPECT_EQ(summary.keyPoints.size(), c.keyPoints) << c.candidates;
    }
}

// A lone sentence has no links, so it keeps (1 - 0.85) / 1. Its text carries no cue that would
// change the score.
TEST(ExtractiveSummarizerTests, SingleCandidateKeepsTheBaseScoreAndIsTheOnlyHighlight) {
    const auto ranked = ExtractiveSummarizer::rank({candidate("The quarterly report looks rather solid overall.")}, {});
    ASSERT_EQ(ranked.size(), 1U);
    EXPECT_EQ(ranked[0].score, baseScoreOfOne);

    const auto summary = ExtractiveSummarizer{}.summarize(
        transcript({line("Ana", "The quarterly report looks rather solid overall")}), {}, {});
    // The key point keeps the text as spoken, while the summary below adds the missing full stop.
    EXPECT_THAT(summary.keyPoints, ElementsAre(KeyPoint{"The quarterly report looks rather solid overall", 0}));
    EXPECT_THAT(summary.summary, ::testing::EndsWith(". The quarterly report looks rather solid overall."));
}

// Without shared terms no score passes between sentences, and each of the three keeps a third of
// the base. Equal scores stay in index order, which makes the result repeatable.
TEST(ExtractiveSummarizerTests, CandidatesSharingNoTermKeepTheBaseScoreInIndexOrder) {
    const std::vector<Candidate> candidates{candidate(distinctSentence(0), 0), candidate(distinctSentence(1), 1),
                                            candidate(distinctSentence(2), 2)};
    const auto ranked = ExtractiveSummarizer::rank(candidates, {});
    const double base = baseScoreOfOne / 3;
    EXPECT_THAT(ranked, ElementsAre(ExtractiveSummarizer::Ranked{0, base}, ExtractiveSummarizer::Ranked{1, base},
                                    ExtractiveSummarizer::Ranked{2, base}));
}

// Sentence 1 shares budget and numbers with sentence 0 and roadmap with sentence 2, so it gathers
// score from both. Sentence 3 has no link and ends last, with exactly its share of the base.
TEST(ExtractiveSummarizerTests, TextRankFavoursTheSentenceLinkedToTheOthers) {
    const std::vector<Candidate> candidates{
        candidate("Budget numbers look weak this quarter.", 0),
        candidate("The budget and the roadmap need the numbers.", 1),
        candidate("Roadmap slides are ready now.", 2),
        candidate(distinctSentence(7), 3),
    };
    const auto ranked = ExtractiveSummarizer::rank(candidates, {});
    ASSERT_EQ(ranked.size(), 4U);
    EXPECT_EQ(ranked[0].index, 1U);
    EXPECT_EQ(ranked[3].index, 3U);
    EXPECT_EQ(ranked[3].score, baseScoreOfOne / 4);
}

// The ranking written out over a full similarity matrix, as the plain form of the algorithm.
std::vector<double> denseTextRank(const std::vector<Candidate>& candidates) {
    const std::size_t n = candidates.size();
    ExtractiveSummarizer::DocumentFrequencies df;
    for (const auto& c : candidates) {
        // The set makes a term count once per sentence, since document frequency counts sentences
        // and not occurrences.
        for (const auto& term : std::unordered_set<std::string>(c.terms.begin(), c.terms.end())) ++df[term];
    }
    std::vector<ExtractiveSummarizer::TermVector> vectors;
    for (const auto& c : candidates) vectors.push_back(ExtractiveSummarizer::vector(c, n, df));
    // The diagonal stays 0, so a sentence does not vote for itself.
    std::vector<std::vector<double>> sim(n, std::vector<double>(n, 0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // The vectors have unit length, so their dot product is the cosine similarity.
            double dot = 0;
            for (const auto& [term, weight] : vectors[i]) {
                if (const auto other = vectors[j].find(term); other != vectors[j].end()) dot += weight * other->second;
            }
            sim[i][j] = sim[j][i] = dot;
        }
    }
    // A sentence spreads its score over its links in proportion to their strength, and the row sum
    // is what those shares are divided by.
    std::vector<double> rowSums(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) rowSums[k] += sim[k][j];
    }
    // Scores start equal and add up to 1.
    std::vector<double> scores(n, 1.0 / static_cast<double>(n));
    for (int pass = 0; pass < 40; ++pass) {
        // Written as 1 - 0.85 to give the same double as baseScoreOfOne. A fresh vector is filled
        // on each pass, so the scores of the previous pass are read unchanged until the pass is
        // complete.
        std::vector<double> next(n, (1 - 0.85) / static_cast<double>(n));
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t k = 0; k < n; ++k) {
                // A sentence without links has a row sum of 0 and passes nothing on; the check
                // avoids dividing by it.
                if (sim[k][j] > 0 && rowSums[k] > 0) next[j] += ((sim[k][j] * 0.85) / rowSums[k]) * scores[k];
            }
        }
        scores = next;
    }
    return scores;
}

TEST(ExtractiveSummarizerTests, RankMatchesTheFullMatrixForm) {
    const std::vector<std::string> words{"budget", "roadmap", "launch", "pricing", "vendor", "hiring", "design"};
    std::vector<Candidate> candidates;
    // The steps of 1, 3 and 5 through seven words give many overlapping sentences with links of
    // different strength. Sentence 0 has "budget" twice, which also exercises repeated terms.
    for (std::size_t i = 0; i < 60; ++i) {
        const std::string text = "The " + words[i % 7] + " and " + words[(i * 3) % 7] + " with " + uniqueWord(i % 11) +
                                 " " + words[(i * 5 + 1) % 7] + " here.";
        candidates.push_back(candidate(text, i));
    }
    const auto reference = denseTextRank(candidates);
    const auto ranked = ExtractiveSummarizer::rank(candidates, {});
    ASSERT_EQ(ranked.size(), candidates.size());
    // The tolerance allows for sums added up in another order. Looking up reference by
    // ranked[r].index undoes the sorting.
    for (std::size_t r = 0; r < ranked.size(); ++r) {
        // No cue words, so the adjusted score is the TextRank score.
        EXPECT_NEAR(ranked[r].score, reference[ranked[r].index], 1e-15) << ranked[r].index;
        if (r > 0) {
            EXPECT_GE(ranked[r - 1].score, ranked[r].score);
        }
    }
}

// The weight is the term count times ln((n + 1) / (df + 1)) + 1, scaled to unit length. Here
// budget has 2 * (ln 2 + 1), about 3.386, and plan has 1, with a norm of about 3.531. That leaves
// roughly 0.959 and 0.283.
TEST(ExtractiveSummarizerTests, VectorIsUnitLengthTfIdf) {
    const Candidate c{"", 0, "", {"budget", "plan", "budget"}, 0};
    const auto weights = ExtractiveSummarizer::vector(c, 3, {{"budget", 1}, {"plan", 3}});
    const double budget = 2 * (std::log(4.0 / 2.0) + 1);
    const double plan = 1 * (std::log(4.0 / 4.0) + 1);
    const double norm = std::sqrt(budget * budget + plan * plan);
    EXPECT_DOUBLE_EQ(weights.at("budget"), budget / norm);
    EXPECT_DOUBLE_EQ(weights.at("plan"), plan / norm);
    // An unseen term counts as document frequency 0.
    EXPECT_DOUBLE_EQ(ExtractiveSummarizer::vector({"", 0, "", {"new"}, 0}, 3, {}).at("new"), 1.0);
    // Without terms the norm would be 0, so the result has to be an empty vector and not a
    // division by it.
    EXPECT_THAT(ExtractiveSummarizer::vector({"", 0, "", {}, 0}, 3, {}), IsEmpty());
}

// The first word is there before the loop starts, so a count of 0 also gives one word.
std::string wordsOfCount(std::size_t count) {
    std::string text = "Plan";
    for (std::size_t i = 1; i < count; ++i) text += " plan";
    return text;
}

// Cue factors multiply. The sentence with a decision, a commitment, a number and a question mark
// gets 1.35 * 1.15 * 1.08 * 0.6, about 1.006, so 0.2 becomes about 0.2012. A question mark inside
// a closing quote does not count as a question, and the penalty for length starts at 41 words.
TEST(ExtractiveSummarizerTests, AdjustedScoreFactors) {
    struct Case {
        std::string text;
        double factor;
    };
    const std::vector<Case> cases{
        {"The plain sentence stays put", 1},
        {"We decided to ship", 1.35},
        {"Let’s go with blue", 1.35},
        {"Lets go with blue", 1.35},
        {"I'll send it", 1.15},
        {"Send it by next week", 1.15},
        {"We sold 40 units", 1.08},
        {"Ten percent more", 1.08},
        {"Is this the plan?", 0.6},
        {"He asked \"is this the plan?\"", 1},
        {"Good morning folks", 0.25},
        {"You’re on mute again", 0.25},
        {"Thanks everyone for coming", 0.25},
        {"We agreed I'll send 3 drafts?", 1.35 * 1.15 * 1.08 * 0.6},
        {wordsOfCount(40), 1},
        {wordsOfCount(41), 0.7},
    };
    // The score is looked up by the index passed in, so one entry is enough for index 0.
    const std::vector<double> scores{0.2};
    for (const auto& c : cases) {
        const auto adjusted = ExtractiveSummarizer::adjustedScore(0, candidate(c.text), scores, {});
        EXPECT_EQ(adjusted.index, 0U);
        EXPECT_DOUBLE_EQ(adjusted.score, 0.2 * c.factor) << c.text;
    }
    // A topic in the sentence adds a tenth, and "Budget" matches the lower-case topic.
    const auto withTopic = ExtractiveSummarizer::adjustedScore(0, candidate("Budget talks"), scores, {"budget"});
    EXPECT_DOUBLE_EQ(withTopic.score, 0.2 * 1.1);
}

TEST(ExtractiveSummarizerTests, SelectionDropsCandidatesSharingMoreThanHalfTheirTerms) {
    const auto terms = [](std::vector<std::string> list, std::size_t position) {
        return Candidate{"", 0, "", std::move(list), position};
    };
    // Already sorted by falling score, the order in which select walks through the candidates.
    const std::vector<ExtractiveSummarizer::Ranked> ranked{{0, 3}, {1, 2}, {2, 1}};
    // {a,b,c} and {a,b,d}: 2 of 4 shared, exactly half, so both stay.
    auto selected = ExtractiveSummarizer::select(
        ranked, {terms({"a", "b", "c"}, 0), terms({"a", "b", "d", "a"}, 1), terms({"e", "f"}, 2)}, 7);
    ASSERT_EQ(selected.size(), 3U);
    // {a,b,c} and {a,b,c,d}: 3 of 4 shared, so the lower-ranked one goes.
    selected = ExtractiveSummarizer::select(
        ranked, {terms({"a", "b", "c"}, 0), terms({"a", "b", "c", "d"}, 1), terms({"e", "f"}, 2)}, 7);
    ASSERT_EQ(selected.size(), 2U);
    // Candidate 2 follows candidate 0, so a rejected sentence does not end the walk and the next
    // one can take its place.
    EXPECT_EQ(selected[1].position, 2U);
    // Empty term sets never reject; the limit stops the walk.
    selected = ExtractiveSummarizer::select(ranked, {terms({}, 0), terms({}, 1), terms({}, 2)}, 2);
    ASSERT_EQ(selected.size(), 2U);
    EXPECT_EQ(selected[1].position, 1U);
    EXPECT_THAT(ExtractiveSummarizer::select({}, {}, 7), IsEmpty());
}

TEST(ExtractiveSummarizerTests, HighlightsAreTheBestTwoInTimeOrder) {
    // The decision cue makes the last sentence rank first; the highlights still follow the clock.
    const auto meeting = transcript({
        line("Ana", distinctSentence(0) + " Zqxa zqxb zqxc zqxd happen:", 10),
        line("Ben", distinctSentence(1), 20),
        line("Ana", "We decided the zqya zqyb zqyc ends!", 30),
    });
    const auto summary = ExtractiveSummarizer{}.summarize(meeting, {}, {});
    // The first line holds two sentences, which makes four candidates, and three is the limit for
    // so few.
    ASSERT_EQ(summary.keyPoints.size(), 3U);
    // The decision has the best score yet stands last, so key points follow the clock as well. The
    // other sentences tie, and the earliest of them joins the decision in the highlights.
    EXPECT_EQ(summary.keyPoints[2].text, "We decided the zqya zqyb zqyc ends!");
    // Appended, not " " + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    const std::string ending = std::string(" ").append(distinctSentence(0)) + " We decided the zqya zqyb zqyc ends!";
    EXPECT_THAT(summary.summary, ::testing::EndsWith(ending));
}

// A closing exclamation mark is kept as the end of the sentence, but a colon or an ellipsis gets a
// full stop after it.
TEST(ExtractiveSummarizerTests, HighlightEndings) {
    struct Case {
        std::string text;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"The zqa zqb zqc zqd list follows:", "The zqa zqb zqc zqd list follows:."},
        {"The zqa zqb zqc zqd list follows…", "The zqa zqb zqc zqd list follows…."},
        {"The zqa zqb zqc zqd list follows!", "The zqa zqb zqc zqd list follows!"},
    };
    for (const auto& c : cases) {
        const auto summary = ExtractiveSummarizer{}.summarize(transcript({line("Ana", c.text)}), {}, {});
        EXPECT_THAT(summary.summary, ::testing::EndsWith(" " + c.sentence));
    }
}

TEST(ExtractiveSummarizerTests, LargeAndNoisyTranscriptsFinish) {
    std::vector<TranscriptLine> lines;
    // In turn the lines are filler, symbols with digits, and two real sentences, so about 3,333
    // lines offer something to summarise.
    for (std::size_t i = 0; i < 10000; ++i) {
        const std::string text = i % 3 == 0   ? "Um, yeah, okay, right."
                                 : i % 3 == 1 ? "#### ... ??? !!! 12 34"
                                              : distinctSentence(i) + " The " + uniqueWord(i % 50) + " went well.";
        lines.push_back(line(i % 2 == 0 ? "Ana" : "Ben", text, static_cast<double>(i)));
    }
    const auto summary = ExtractiveSummarizer{}.summarize(transcript(lines, 36000), {}, {});
    // The usual limits hold at this size: 7 key points and no more than 5 topics. The 36,000
    // seconds read as 10 hours.
    EXPECT_EQ(summary.keyPoints.size(), 7U);
    EXPECT_LE(summary.topics.size(), 5U);
    EXPECT_THAT(summary.summary, ::testing::StartsWith("10-hour meeting with Ana and Ben"));
}

}  // namespace
}  // namespace quorvel
