/*
 * Pins the contract of the regular expression wrapper: what a match reports, how matches follow
 * one another and what happens to ill-formed text. Ranges are half-open and count UTF-8 bytes, so
 * they can be used directly with substr on the text that the match carries. One compiled pattern
 * is used for many searches, also from several threads at once.
 */
#include "QuorvelKit/text/Rx.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(RxTests, CaseSettingIsExplicit) {
    const Rx insensitive("ship it", true);
    const Rx sensitive("ship it", false);
    EXPECT_TRUE(insensitive.hasMatch("We SHIP It now"));
    EXPECT_FALSE(sensitive.hasMatch("We SHIP It now"));
    EXPECT_TRUE(sensitive.hasMatch("we ship it now"));
}

// Two characters before the match take more than one byte, so it starts at byte 15 although only
// 12 characters precede it. An index in characters or UTF-16 units would cut the wrong piece out
// of the text.
TEST(RxTests, FirstMatchGivesRangesInUtf8Bytes) {
    const Rx pattern(R"((\d+)\s*(min|sec)(s)?)", true);
    const std::string text = "café — wait 15 MIN please";
    const auto match = pattern.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matchedText(), "15 MIN");
    EXPECT_EQ(text.substr(match->range().begin, match->range().length()), "15 MIN");
    EXPECT_EQ(match->group(1), "15");
    EXPECT_EQ(match->group(2), "MIN");
    EXPECT_EQ(match->group(3), std::nullopt) << "a group that took no part";
    EXPECT_EQ(match->group(4), std::nullopt) << "beyond the pattern's groups";
    EXPECT_EQ(match->group(0), "15 MIN");
    EXPECT_EQ(match->text(), text);
}

// Each emoji takes four bytes but two UTF-16 units: the first "bc" starts at byte 5, where a
// UTF-16 index would say 3.
TEST(RxTests, RangesAfterCharactersOutsideTheBasicPlane) {
    const Rx pattern("b(c)", false);
    const std::string text = "a😀bc😀bc";
    const auto all = pattern.matches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range(), (TextRange{5, 7}));
    EXPECT_EQ(all[1].range(), (TextRange{11, 13}));
    EXPECT_EQ(all[1].groupRange(1), (TextRange{12, 13}));
}

// The search resumes where the last match ended: 0 to 2, then 2 to 4, and the single "a" left over
// is too short.
TEST(RxTests, MatchesAreInOrderAndDoNotOverlap) {
    const Rx pattern("aa", false);
    const auto all = pattern.matches("aaaaa");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range(), (TextRange{0, 2}));
    EXPECT_EQ(all[1].range(), (TextRange{2, 4}));
    EXPECT_TRUE(pattern.matches("").empty());
    EXPECT_FALSE(pattern.firstMatch("a"));
}

// Empty matches are found at 0, 1 and at the end, 2. Without a step forward after an empty match
// the search would stay at 0 forever.
TEST(RxTests, EmptyMatchesAdvance) {
    const Rx pattern("x*", false);
    EXPECT_EQ(pattern.matches("ab").size(), 3u);
}

TEST(RxTests, NamedGroups) {
    const Rx pattern(R"((?<owner>[A-Z][a-z]+) will (?<task>\w+)(?<late> later)?)", false);
    const std::string text = "So Bob will send it";
    const auto match = pattern.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->namedGroup("owner"), "Bob");
    EXPECT_EQ(match->namedRange("owner"), (TextRange{3, 6}));
    EXPECT_EQ(match->namedGroup("task"), "send");
    EXPECT_EQ(match->namedGroup("late"), std::nullopt);
    EXPECT_EQ(match->namedRange("late"), std::nullopt);
}

TEST(RxTests, IllFormedInputIsSearchedAsReplacementCharacters) {
    const Rx pattern("b+", false);
    // The literal is split because "b" is a hex digit and would be read as part of the \xfe
    // escape.
    const std::string text =
        "a\xff\xfe"
        "bb\xc3";
    const auto match = pattern.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text(), "a\uFFFD\uFFFDbb\uFFFD");
    EXPECT_EQ(match->matchedText(), "bb");
    // Ranges index the repaired text, not the input: "a" plus two three-byte replacement
    // characters puts "bb" at 7, where the raw input has it at 3.
    EXPECT_EQ(match->range(), (TextRange{7, 9}));
}

TEST(RxTests, ReplacingMatches) {
    const Rx spaceBeforeMark(R"(\s+([,.!?]))", true);
    // Dereferencing is valid because group 1 is not optional in this pattern; an optional group
    // could be nullopt.
    const auto firstGroup = [](const RxMatch& m) { return *m.group(1); };
    EXPECT_EQ(spaceBeforeMark.replacingMatches("Hello , world !", firstGroup), "Hello, world!");
    EXPECT_EQ(spaceBeforeMark.replacingMatches("nothing here", firstGroup), "nothing here");
    EXPECT_EQ(spaceBeforeMark.replacingMatches("", firstGroup), "");
}

TEST(RxTests, PatternThatDoesNotCompileIsAProgrammingError) { EXPECT_THROW(Rx("(unclosed", false), std::logic_error); }

TEST(RxTests, OneCompiledPatternServesSeveralThreads) {
    static const Rx pattern(R"(\b(\w+)@(\w+)\b)", true);
    std::vector<std::thread> threads;
    std::vector<int> counts(4);
    for (int t = 0; t < 4; ++t) {
        // Each thread adds to its own element, so the counters need no lock, and they are read
        // after the joins. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) counts[t] += static_cast<int>(pattern.matches("a@b c@d e@f").size());
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : counts) EXPECT_EQ(count, 600);
}

// About 660,000 bytes: work that restarted from the beginning of the text for every match would
// grow with the square of the length.
TEST(RxTests, LargeTextIsSearchedInOnePass) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "the budget review is due friday. ";
    const Rx pattern(R"(\bdue (\w+))", true);
    const auto all = pattern.matches(text);
    ASSERT_EQ(all.size(), 20000u);
    EXPECT_EQ(all.back().group(1), "friday");
}

}  // namespace
}  // namespace quorvel
