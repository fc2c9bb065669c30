/*
 * Checks the path from a recogniser's raw segments and a list of speaker turns to finished
 * transcript segments. Raw segments are flattened into one timed word list, words get speakers
 * from the turns, and the list is cut at speaker changes, pauses and length limits; noise is then
 * dropped and short fragments are joined. The steps are tested alone where they can be called
 * directly, and together through parse. The helpers build raw segments whose times are easy to
 * follow by hand.
 */
#include "QuorvelKit/text/TranscriptParser.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {
namespace {

using TranscriptParser::Options;

struct TimedText {
    std::string text;
    double start;
    double end;
};

// Builds a segment the way the parser expects it: the text is the plain concatenation of the
// words, so a word carries its own leading space, and one without a space continues the word
// before it. The 0.9 lets a test tell a measured probability from a filled-in one.
RawSegment timedSegment(const std::vector<TimedText>& words) {
    RawSegment segment;
    for (const auto& w : words) {
        segment.text += w.text;
        segment.words.push_back(RawWord{w.text, w.start, w.end, 0.9f});
    }
    // front() and back() are undefined on an empty vector, so an empty list gets the times 0 and
    // 0.
    segment.start = words.empty() ? 0 : words.front().start;
    segment.end = words.empty() ? 0 : words.back().end;
    return segment;
}

// `count` words of 0.5 s each from `start`, every word " wN", with "." after the listed indexes.
RawSegment steadyTalk(int count, double start, const std::vector<int>& sentenceEnds = {}) {
    std::vector<TimedText> words;
    for (int i = 0; i < count; ++i) {
        std::string text = " w" + std::to_string(i);
        if (std::find(sentenceEnds.begin(), sentenceEnds.end(), i) != sentenceEnds.end()) text += ".";
        // Times are computed from the index and not summed up. Multiples of 0.5 are exact in
        // binary, which lets tests compare segment ends with plain equality.
        words.push_back({text, start + 0.5 * i, start + 0.5 * i + 0.5});
    }
    return timedSegment(words);
}

std::vector<std::string> texts(const std::vector<SegmentDraft>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.text);
    return result;
}

// Control tokens, music signs and notes about sounds go, whatever their case or inner spacing, and
// the space before a punctuation mark closes up. Brackets alone are not enough to remove
// something: "[Speaker 1]" is not a sound note and stays.
TEST(TranscriptParserTests, CleanText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<|startoftranscript|> [MUSIC] ♪ Hello , world ! <|endoftext|>", "Hello, world!"},
        {"<|0.00|>Hi there<|2.40|>", "Hi there"},
        {"(applause) thanks *laughs* ok [ Blank_Audio ]", "thanks ok"},
        {"♪♪ la la ♪♪", "la la"},
        {"[BACKGROUND NOISE]", ""},
        {"  spaced \n\t out  ", "spaced out"},
        {"up 50 % ; really ?", "up 50%; really?"},
        {"[Speaker 1] hi", "[Speaker 1] hi"},
        {"", ""},
        {"bad\xff byte", "bad\uFFFD byte"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TranscriptParser::cleanText(text), expected) << text;
}

// The whole text has to be a noise phrase, apart from case, outer spaces and end marks. A phrase
// inside a longer remark does not count, so real speech that happens to contain "thanks for
// watching" is kept.
TEST(TranscriptParserTests, IsNoise) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"Thanks for watching.", true},
        {"You.", true},
        {"  THANK YOU FOR WATCHING!!", true},
        {"Subtitles by the Amara.org community", true},
        {"...", true},
        {"", true},
        {"[MUSIC]", true},
        {"Thank you, everyone, for joining", false},
        {"You know what, thanks for watching", false},
        {"Please subscribe to the newsletter", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TranscriptParser::isNoise(text), expected) << text;
    // Input matches in any case, so the stored phrases must be lower case; one with a capital
    // letter could not equal lower-cased text.
    for (const auto& phrase : TranscriptParser::noisePhrases()) EXPECT_EQ(phrase, Unicode::lowercased(phrase));
    EXPECT_EQ(TranscriptParser::noisePhrases().count("subtitles by the amara.org community"), 1u);
    // 36 bytes for 36 visible characters shows that the literal hides no multi-byte look-alike,
    // and the count above ties the stored phrase to the same bytes.
    EXPECT_EQ(std::string("subtitles by the amara.org community").size(), 36u);
}

TEST(TranscriptParserTests, WordListCleansOrdersAndKeepsSpacing) {
    // The later segment comes first on purpose: the result has to be ordered by time, not by
    // input.
    const std::vector<RawSegment> segments{
        timedSegment({{" later", 5, 5.5}}),
        timedSegment({{"<|0.00|>", 0, 0},
                      {" Trans", 0, 0.3},
                      {"cript", 0.3, 0.6},
                      {" —", 0.6, 0.7},
                      {" …", 0.7, 0.8},
                      {",", 0.8, 0.8},
                      {" ...", 0.9, 1.0},
                      {" end", 1.2, 1.0}}),
    };
    const auto words = TranscriptParser::words(segments);
    std::vector<std::tuple<std::string, double, double>> got;
    for (const auto& w : words) got.emplace_back(w.text, w.start, w.end);
    // The token, the lone dash and the single ellipsis character are gone, while the comma and the
    // three dots stay. " end" came with an end before its start, 1.2 to 1.0, and gets its end
    // raised to 1.2. Leading spaces survive because later steps need them to tell a new word from
    // a continued one.
    const std::vector<std::tuple<std::string, double, double>> expected{{" Trans", 0, 0.3}, {"cript", 0.3, 0.6},
                                                                        {",", 0.8, 0.8},    {" ...", 0.9, 1.0},
                                                                        {" end", 1.2, 1.2}, {" later", 5, 5.5}};
    EXPECT_EQ(got, expected);
    EXPECT_FLOAT_EQ(words.front().probability, 0.9f);
}

// Without word timings the text is split at white space, and the double space gives no empty word.
// The segment lasts just 0.05 s, yet its two words share 0.1 s, so the second ends at 10.1, past
// the segment's own end. This is no minimum for each word: the megabyte case in
// AwkwardInputIsHandled packs about 206,000 words into 3600 s and still has to end on time.
TEST(TranscriptParserTests, SegmentWithoutTimingsIsSpreadEvenly) {
    const auto words = TranscriptParser::words({RawSegment{" a  b ", 10, 10.05, {}}});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, " a");
    EXPECT_EQ(words[1].text, " b");
    EXPECT_DOUBLE_EQ(words[0].start, 10);
    EXPECT_DOUBLE_EQ(words[0].end, 10.05);
    EXPECT_DOUBLE_EQ(words[1].start, 10.05);
    EXPECT_DOUBLE_EQ(words[1].end, 10.1);
    // Words with estimated times get full probability, as there is no measured value to pass on.
    EXPECT_EQ(words[1].probability, 1.0f);
    EXPECT_TRUE(TranscriptParser::words({RawSegment{"[MUSIC]", 0, 3, {}}}).empty());
}

// Overlap with a turn decides first. Without any, the distance from the word's midpoint to the
// nearest turn counts, up to the limit in the last argument. The word from 2.8 to 3.0 has its
// midpoint at 2.9, which is 0.9 s after the first turn and close enough.
TEST(TranscriptParserTests, SpeakerOfOneWord) {
    // A turn is written as speaker number, start, end.
    const std::vector<SpeakerTurn> turns{{5, 0, 2}, {6, 10, 12}};
    struct Case {
        double start, end;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases{
        {0.5, 1.0, 5},             // inside
        {1.5, 2.5, 5},             // overlapping the end
        {2.8, 3.0, 5},             // midpoint 0.9 s after the turn
        {3.0, 3.2, std::nullopt},  // 1.1 s after it
        {8.9, 9.1, 6},             // 1.0 s before the next one: the bound is included
        {1.0, 1.0, 5},             // zero length, inside
        {9.5, 10.5, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptParser::speaker(RawWord{" x", c.start, c.end, 1}, turns, 1.0), c.expected) << c.start;
    }
    // Equal overlaps: the earlier turn wins.
    EXPECT_EQ(TranscriptParser::speaker(RawWord{" x", 0.5, 1.5, 1}, {{1, 0, 1}, {2, 1, 2}}, 1.0), 1);
    // The greatest overlap wins.
    EXPECT_EQ(TranscriptParser::speaker(RawWord{" x", 0.8, 1.6, 1}, {{1, 0, 1}, {2, 1, 2}}, 1.0), 2);
}

TEST(TranscriptParserTests, NoSpeechGivesNothing) {
    for (const auto& segments : std::vector<std::vector<RawSegment>>{
             {}, {timedSegment({{" [MUSIC]", 0, 1}, {" <|endoftext|>", 1, 2}})}, {RawSegment{"  ", 0, 4, {}}}}) {
        // The turn spans the whole time, yet the key map stays empty: keys are given to speakers
        // who have words, not to turns.
        const auto result = TranscriptParser::parse(segments, {{0, 0, 10}});
        EXPECT_TRUE(result.segments.empty());
        EXPECT_TRUE(result.keyMap.empty());
    }
}

// With no turns at all, the number -1 stands for the unknown speaker and still gets a regular key.
// The two segments come from the 4 s pause between 1 and 5, not from a change of speaker.
TEST(TranscriptParserTests, WithoutTurnsEveryWordIsOneUnknownSpeaker) {
    const auto result = TranscriptParser::parse(
        {timedSegment({{" Hello", 0, 0.5}, {" there", 0.6, 1}}), timedSegment({{" Next", 5, 5.5}, {" part", 5.5, 6}})},
        {});
    EXPECT_EQ(result.keyMap, (TranscriptParser::KeyMap{{-1, "S1"}}));
    EXPECT_EQ(texts(result.segments), (std::vector<std::string>{"Hello there", "Next part"}));
    for (const auto& s : result.segments) EXPECT_EQ(s.speakerKey, "S1");
}

TEST(TranscriptParserTests, GapsBetweenTurnsAreFilledFromNeighbours) {
    // The middle word lies 1.1 s past the first turn: too far, so it keeps the speaker before it.
    // The leading words precede every turn and take the first assigned speaker.
    const auto result = TranscriptParser::parse({timedSegment({{" early", 0, 0.4},
                                                               {" words", 0.5, 1.0},
                                                               {" here", 2.0, 2.5},
                                                               {" now", 3.0, 3.2},
                                                               {" other", 4.5, 5.0},
                                                               {" voice", 5.0, 5.5}})},
                                                {{8, 1.5, 2.0}, {3, 4.5, 6.0}});
    EXPECT_EQ(result.keyMap, (TranscriptParser::KeyMap{{8, "S1"}, {3, "S2"}}));
    // The pause before " other" is 1.3 s, short enough to stay in one segment, so the split here
    // comes from the speaker change alone. Each segment's first letter is capitalised after the
    // words are joined.
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].text, "Early words here now");
    EXPECT_EQ(result.segments[0].speakerKey, "S1");
    EXPECT_EQ(result.segments[1].text, "Other voice");
    EXPECT_EQ(result.segments[1].speakerKey, "S2");
}

// No turns are passed, so just pauses and lengths can cause a break. A pause of exactly 1.5 s is
// still allowed.
TEST(TranscriptParserTests, SegmentBreaks) {
    struct Case {
        std::string name;
        std::vector<RawSegment> segments;
        std::vector<double> segmentEnds;
    };
    // In the third case word 19 ends a sentence at 10 s, too early to cut, and word 29 ends one at
    // 15 s, past the 14 s mark, so the cut falls there. In the fourth no sentence ends: word 55
    // finishes at exactly 28 s, which is not past the limit, and word 56 at 28.5 s closes the
    // segment.
    const std::vector<Case> cases{
        {"1.5 s gap keeps one segment", {timedSegment({{" Alpha", 0, 1}, {" beta", 2.5, 3}})}, {3}},
        {"1.6 s gap splits", {timedSegment({{" Alpha", 0, 1}, {" beta", 2.6, 3}})}, {1, 3}},
        {"sentence end past 14 s", {steadyTalk(40, 0, {19, 29})}, {15, 20}},
        {"no sentence end: split past 28 s", {steadyTalk(70, 0)}, {28.5, 35}},
    };
    for (const auto& c : cases) {
        const auto result = TranscriptParser::parse(c.segments, {});
        std::vector<double> ends;
        for (const auto& s : result.segments) ends.push_back(s.end);
        EXPECT_EQ(ends, c.segmentEnds) << c.name;
    }
}

// The words follow each other without a pause, so each cut comes from a change of speaker. Speaker
// 42 returns after speaker 7 and gets S1 again instead of a third key; the numbers themselves play
// no part in the order.
TEST(TranscriptParserTests, SpeakerChangeSplitsAndKeysFollowFirstAppearance) {
    const auto result = TranscriptParser::parse({timedSegment({{" One", 0, 0.5},
                                                               {" two", 0.5, 1},
                                                               {" three", 1, 1.5},
                                                               {" four", 1.5, 2},
                                                               {" five", 2, 2.5},
                                                               {" six", 2.5, 3},
                                                               {" seven", 3, 3.5},
                                                               {" eight", 3.5, 4},
                                                               {" nine", 4, 4.5}})},
                                                {{42, 0, 1}, {7, 1, 3}, {42, 3, 4.5}});
    EXPECT_EQ(result.keyMap, (TranscriptParser::KeyMap{{42, "S1"}, {7, "S2"}}));
    EXPECT_EQ(texts(result.segments), (std::vector<std::string>{"One two", "Three four five six", "Seven eight nine"}));
    EXPECT_EQ(result.segments[2].speakerKey, "S1");
}

// Text and word list are cleaned differently. In the text "trans" and "cript" join, the mark
// closes up and the first letter is capitalised, whereas the words stay separate and uncapitalised
// and lose only their outer spaces.
TEST(TranscriptParserTests, SegmentFieldsFromWords) {
    const auto result = TranscriptParser::parse({timedSegment({{" <|startoftranscript|>", 0, 0},
                                                               {" trans", 0.2, 0.5},
                                                               {"cript", 0.5, 0.9},
                                                               {" ready", 1.0, 1.3},
                                                               {" !", 1.3, 1.3},
                                                               {" ßig", 1.4, 1.6}})},
                                                {});
    ASSERT_EQ(result.segments.size(), 1u);
    const SegmentDraft& s = result.segments.front();
    EXPECT_EQ(s.text, "Transcript ready! ßig");
    // The start token at 0 is dropped before the times are taken, so the segment begins with its
    // first spoken word.
    EXPECT_DOUBLE_EQ(s.start, 0.2);
    EXPECT_DOUBLE_EQ(s.end, 1.6);
    EXPECT_EQ(s.words,
              (std::vector<Word>{
                  {"trans", 0.2, 0.5}, {"cript", 0.5, 0.9}, {"ready", 1.0, 1.3}, {"!", 1.3, 1.3}, {"ßig", 1.4, 1.6}}));
}

// Pauses of more than 1.5 s put each phrase in a group of its own, and each group is judged as a
// whole. The last one begins like a noise phrase but goes on, so it survives.
TEST(TranscriptParserTests, NoiseGroupsAreDropped) {
    const auto result =
        TranscriptParser::parse({timedSegment({{" Thanks", 0, 0.5}, {" for", 0.5, 0.8}, {" watching.", 0.8, 1.2}}),
                                 timedSegment({{" ...", 5, 5.2}}), timedSegment({{" You.", 9, 9.3}}),
                                 timedSegment({{" Thank", 20, 20.3},
                                               {" you,", 20.3, 20.6},
                                               {" everyone,", 20.6, 21},
                                               {" for", 21, 21.2},
                                               {" joining", 21.2, 21.6}})},
                                {});
    EXPECT_EQ(texts(result.segments), (std::vector<std::string>{"Thank you, everyone, for joining"}));
}

TEST(TranscriptParserTests, MergeFragments) {
    // Every draft carries exactly one word, so the number of words in a result tells how many
    // drafts went into it.
    const auto draft = [](double start, double end, std::string key, std::string text) {
        return SegmentDraft{start, end, std::move(key), std::move(text), {Word{"w", start, end}}};
    };
    struct Case {
        std::string name;
        std::vector<SegmentDraft> input;
        std::vector<std::string> expectedTexts;
    };
    // A short remark joins the segment before it if the speaker is the same, the pause is short
    // and that segment is not too long already. Each case after the first breaks one of these
    // conditions: a pause of 0.5 s passes and 0.8 s does not, and a remark of three words is no
    // longer a fragment. In the chain the length grows with every merge: at 19.5 s "Sure." is
    // still taken, at 20.5 s "Fine." is not.
    const std::vector<Case> cases{
        {"appended after a space",
         {draft(0, 10, "S1", "We ship."), draft(10.5, 11, "S1", "Okay.")},
         {"We ship. Okay."}},
        {"previous too long", {draft(0, 25, "S1", "Long."), draft(25.5, 26, "S1", "Okay.")}, {"Long.", "Okay."}},
        {"gap of 0.8 s", {draft(0, 10, "S1", "We ship."), draft(10.8, 11, "S1", "Okay.")}, {"We ship.", "Okay."}},
        {"other speaker", {draft(0, 10, "S1", "We ship."), draft(10.5, 11, "S2", "Okay.")}, {"We ship.", "Okay."}},
        {"three words",
         {draft(0, 10, "S1", "We ship."), draft(10.5, 11, "S1", "Yes we do.")},
         {"We ship.", "Yes we do."}},
        {"chain while short",
         {draft(0, 18, "S1", "Start."), draft(18.2, 19.5, "S1", "Right."), draft(19.6, 20.5, "S1", "Sure."),
          draft(20.6, 21, "S1", "Fine.")},
         {"Start. Right. Sure.", "Fine."}},
    };
    for (const auto& c : cases) {
        const auto merged = TranscriptParser::mergeFragments(c.input);
        EXPECT_EQ(texts(merged), c.expectedTexts) << c.name;
    }
    const auto merged =
        TranscriptParser::mergeFragments({draft(0, 10, "S1", "We ship."), draft(10.5, 11, "S1", "Okay.")});
    ASSERT_EQ(merged.size(), 1u);
    // The merged segment keeps the first start, takes the last end and joins both word lists.
    EXPECT_EQ(merged[0].start, 0);
    EXPECT_EQ(merged[0].end, 11);
    EXPECT_EQ(merged[0].words.size(), 2u);
}

// A sentence starts when its first word does: "Hi." uses up one word, so the next sentence takes
// its time from "Let's" at 1.0.
TEST(TranscriptParserTests, TimedSentences) {
    const TranscriptLine withWords{0,
                                   2.2,
                                   "S1",
                                   "Speaker 1",
                                   "Hi. Let's ship Friday.",
                                   {{"Hi.", 0, 0.5}, {"Let's", 1.0, 1.3}, {"ship", 1.3, 1.6}, {"Friday.", 1.6, 2.2}}};
    EXPECT_EQ(TranscriptParser::timedSentences(withWords),
              (std::vector<TranscriptParser::TimedSentence>{{"Hi.", 0}, {"Let's ship Friday.", 1.0}}));

    const TranscriptLine withoutWords{10, 20, "S1", "Speaker 1", "Hi. Bye.", {}};
    // Without words the time is estimated from the position in the text. The second sentence
    // begins halfway through, which is 15 between 10 and 20.
    EXPECT_EQ(TranscriptParser::timedSentences(withoutWords),
              (std::vector<TranscriptParser::TimedSentence>{{"Hi.", 10}, {"Bye.", 15}}));

    // Words that run out before the sentence is reached fall back to the proportional time.
    const TranscriptLine fewWords{10, 20, "S1", "Speaker 1", "Hi. Bye.", {{"Hi.", 10, 11}}};
    EXPECT_EQ(TranscriptParser::timedSentences(fewWords)[1].start, 15);

    const TranscriptLine single{3, 4, "S1", "Speaker 1", "Just one sentence", {}};
    EXPECT_EQ(TranscriptParser::timedSentences(single),
              (std::vector<TranscriptParser::TimedSentence>{{"Just one sentence", 3}}));
    // Empty or blank text gives no sentences, not one empty sentence at the line's start.
    EXPECT_TRUE(TranscriptParser::timedSentences(TranscriptLine{0, 1, "S1", "", "", {}}).empty());
    EXPECT_TRUE(TranscriptParser::timedSentences(TranscriptLine{0, 1, "S1", "", "  \n ", {}}).empty());
}

TEST(TranscriptParserTests, AwkwardInputIsHandled) {
    // Comparisons with NaN are false, so sorting by raw times would lose the strict order that
    // std::sort requires, and a limit check might never trigger. The test therefore puts NaN into
    // words, segments and turns alike.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Unreadable times neither crash nor hang the parse.
    const auto odd =
        TranscriptParser::parse({timedSegment({{" one", nan, 1}, {" two", 1, nan}}), timedSegment({{" three", 2, 3}}),
                                 RawSegment{" bad\xff\xfe text\xc3", nan, nan, {}}},
                                {{1, nan, 2}, {2, 0, nan}, {3, 2, 3}});
    // Neither the number of segments nor their times are pinned for such input, just that the
    // repaired text and words are valid UTF-8.
    for (const auto& s : odd.segments) {
        EXPECT_TRUE(Unicode::isWellFormed(s.text));
        for (const auto& w : s.words) EXPECT_TRUE(Unicode::isWellFormed(w.text));
    }

    // A megabyte of text without any punctuation or word timings.
    std::string text;
    while (text.size() < 1'000'000) text += "and then we talked about the plan ";
    // The turns meet at 1800 s, so both speakers must receive words, which the size of the key map
    // confirms.
    const auto big = TranscriptParser::parse({RawSegment{text, 0, 3600, {}}}, {{0, 0, 1800}, {1, 1800, 3600}});
    ASSERT_FALSE(big.segments.empty());
    EXPECT_EQ(big.keyMap.size(), 2u);
    // The small allowance covers rounding over about 206,000 estimated word times.
    EXPECT_LE(big.segments.back().end, 3600.001);
    // A loose ceiling: the 28.5 s seen in SegmentBreaks plus 20 s of slack. It catches a missing
    // length split, which would leave 1800 s for each speaker, without pinning the exact limit.
    for (const auto& s : big.segments) EXPECT_LE(s.end - s.start, 28.5 + 20);
}

}  // namespace
}  // namespace quorvel
