/*
 * Checks what Lexicon reads from a data folder: given names, ordinary words, and the evidence for
 * a form being a noun, verb, adjective or adverb. The fixture writes a fresh folder before each of
 * its tests, and the test body then loads it, so files must be written before load is called.
 * Other tests build their own folder to isolate one input, such as a plain-text name list or
 * malformed index lines. The last one goes through the process-wide installed lexicon and
 * therefore runs in a child process.
 */
#include "Platform/language/Lexicon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LexiconFiles.hpp"

namespace quorvel::platform {
namespace {

using testing::IndexEntry;
using testing::LexiconFiles;

// WordClassEvidence keeps its weights and lemma flags in arrays indexed by OpenClass, so these
// casts give the positions to read.
constexpr auto kNoun = static_cast<std::size_t>(OpenClass::noun);
constexpr auto kVerb = static_cast<std::size_t>(OpenClass::verb);
constexpr auto kAdjective = static_cast<std::size_t>(OpenClass::adjective);
constexpr auto kAdverb = static_cast<std::size_t>(OpenClass::adverb);

class LexiconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "May" and "Mary Ann" are here to be rejected: one is also a month and the other is two
        // words.
        files.writeGivenNames({"Sarah", "Bob", "May", "Mary Ann"});
        // "Sarah" appears just with its capital and "bob's" has an apostrophe, so neither may
        // count as an ordinary word, while "bob" does despite "Bob's" beside it.
        files.writeOrdinaryWords({"bob", "budget", "Bob's", "Sarah", "may", "bob's"});
        files.writeIndex({{"budget", 'n', 2, 2},
                          {"budget", 'v', 1, 1},
                          {"meet", 'v', 5, 3},
                          {"meeting", 'n', 6, 5},
                          {"run", 'v', 40, 30},
                          {"plan", 'v', 3, 2},
                          {"child", 'n', 3, 2},
                          {"box", 'n', 2, 1},
                          {"large", 'a', 4, 3},
                          {"quickly", 'r', 2, 2},
                          {"follow-up", 'n', 1, 0},
                          {"take_care", 'v', 2, 2}});
        files.writeExceptions("noun", {"children child"});
        files.writeExceptions("verb", {"ran run"});
    }

    LexiconFiles files;
};

TEST_F(LexiconTest, GivenNamesAreLowerCasedWithModernNamesAddedAndMonthsLeftOut) {
    Lexicon lexicon = Lexicon::load(files.root());
    EXPECT_TRUE(lexicon.isGivenName("sarah"));
    EXPECT_TRUE(lexicon.isGivenName("bob"));
    EXPECT_TRUE(lexicon.isGivenName("olivia"));  // not in the classic list
    EXPECT_FALSE(lexicon.isGivenName("may"));
    EXPECT_FALSE(lexicon.isGivenName("mary ann"));
    EXPECT_FALSE(lexicon.isGivenName("Sarah"));  // look-ups take the lower-cased form
}

TEST_F(LexiconTest, ReadsAnUncompressedNameList) {
    // A separate folder is used because the fixture's own already holds a name list; here the
    // uncompressed file is the sole list present.
    LexiconFiles plain;
    plain.writeGivenNames({"Priscilla"}, false);
    EXPECT_TRUE(Lexicon::load(plain.root()).isGivenName("priscilla"));
}

TEST_F(LexiconTest, OrdinaryWordsAreTheLowerCaseEntries) {
    Lexicon lexicon = Lexicon::load(files.root());
    EXPECT_TRUE(lexicon.isOrdinaryWord("bob"));
    EXPECT_TRUE(lexicon.isOrdinaryWord("budget"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("sarah"));  // listed only as "Sarah"
    EXPECT_FALSE(lexicon.isOrdinaryWord("bob's"));
}

// A form can be possible in a class without being a lemma there. "meeting" is a noun lemma, and
// also a verb form through "meet", so it is possible as both but a lemma just as a noun.
struct EvidenceCase {
    std::string word;
    std::array<bool, 4> possible;  // noun, verb, adjective, adverb
    std::array<bool, 4> isLemma;
};

// LexiconTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class LexiconEvidenceTest : public LexiconTest, public ::testing::WithParamInterface<EvidenceCase> {};

TEST_P(LexiconEvidenceTest, FindsTheClassesOfAForm) {
    const EvidenceCase& expected = GetParam();
    WordClassEvidence evidence = Lexicon::load(files.root()).evidence(expected.word);
    for (std::size_t index : {kNoun, kVerb, kAdjective, kAdverb}) {
        // A weight of zero means the class is ruled out; the size of a non-zero weight is left to
        // the weighting test.
        EXPECT_EQ(evidence.weight[index] != 0, expected.possible[index]) << expected.word << " class " << index;
        EXPECT_EQ(evidence.isLemma[index], expected.isLemma[index]) << expected.word << " class " << index;
    }
}

// Inflected forms reach their base by ending or by exception. "budgets" loses its "s" and inherits
// both classes of "budget", "running" also drops the doubled "n", and "children" and "ran" come
// from the exception files. "meetings" stays a noun because "meeting" is indexed as a noun alone.
// "take_care" is indexed yet must not be found, and "s" must not be treated as an ending on an
// empty stem.
INSTANTIATE_TEST_SUITE_P(
    Forms, LexiconEvidenceTest,
    ::testing::Values(EvidenceCase{"budget", {true, true, false, false}, {true, true, false, false}},
                      EvidenceCase{"budgets", {true, true, false, false}, {false, false, false, false}},
                      EvidenceCase{"meeting", {true, true, false, false}, {true, false, false, false}},
                      EvidenceCase{"meetings", {true, false, false, false}, {false, false, false, false}},
                      EvidenceCase{"children", {true, false, false, false}, {false, false, false, false}},
                      EvidenceCase{"boxes", {true, false, false, false}, {false, false, false, false}},
                      EvidenceCase{"ran", {false, true, false, false}, {false, false, false, false}},
                      EvidenceCase{"running", {false, true, false, false}, {false, false, false, false}},
                      EvidenceCase{"planned", {false, true, false, false}, {false, false, false, false}},
                      EvidenceCase{"larger", {false, false, true, false}, {false, false, false, false}},
                      EvidenceCase{"quickly", {false, false, false, true}, {false, false, false, true}},
                      EvidenceCase{"follow-up", {true, false, false, false}, {true, false, false, false}},
                      EvidenceCase{"take_care", {false, false, false, false}, {false, false, false, false}},
                      EvidenceCase{"s", {false, false, false, false}, {false, false, false, false}},
                      EvidenceCase{"roadmap", {false, false, false, false}, {false, false, false, false}}));

TEST_F(LexiconTest, TaggedSensesWeighMoreThanSenses) {
    LexiconFiles weighted;
    // "review" has three tagged senses in both classes, so its ten noun senses against five verb
    // senses settle it. "take" has no tagged noun senses against 36 tagged verb senses.
    weighted.writeIndex({{"review", 'n', 10, 3}, {"review", 'v', 5, 3}, {"take", 'n', 2, 0}, {"take", 'v', 42, 36}});
    Lexicon lexicon = Lexicon::load(weighted.root());
    EXPECT_GT(lexicon.evidence("review").weight[kNoun], lexicon.evidence("review").weight[kVerb]);
    EXPECT_GT(lexicon.evidence("take").weight[kVerb], lexicon.evidence("take").weight[kNoun]);
}

TEST(LexiconMissingDataTest, AMissingFolderGivesAnEmptyLexicon) {
    Lexicon lexicon = Lexicon::load("/nonexistent/quorvel-language-data");
    EXPECT_FALSE(lexicon.hasGivenNames());
    EXPECT_FALSE(lexicon.hasWordClasses());
    // "olivia" is accepted elsewhere without being in the file, so this shows that the added
    // modern names depend on a list having been found.
    EXPECT_FALSE(lexicon.isGivenName("olivia"));  // no list installed: no names at all
    EXPECT_FALSE(lexicon.evidence("budget").isKnown());
}

TEST(LexiconMissingDataTest, MalformedLinesAreSkipped) {
    LexiconFiles files;
    files.writeIndex({{"budget", 'n', 2, 2}});
    // This replaces the verb index while leaving the noun index valid. The "send" lines stop too
    // early, have "x" where the sense count belongs, or announce nine pointers and supply one; the
    // blank line must also be passed over. "ship" comes last to prove that reading goes on after
    // bad lines. The stream is a temporary, so it is flushed and closed before load runs.
    std::ofstream(files.root() / "wordnet" / "index.verb") << "send v\nsend v x 0 1 1\nsend v 1 9 @ 1\n\n"
                                                              "ship v 1 1 @ 1 1 00000001\n";
    Lexicon lexicon = Lexicon::load(files.root());
    EXPECT_FALSE(lexicon.evidence("send").isKnown());
    EXPECT_NE(lexicon.evidence("ship").weight[kVerb], 0u);
    EXPECT_NE(lexicon.evidence("budget").weight[kNoun], 0u);
}

// The installed lexicon is loaded once per process, so the check runs in a fresh one.
TEST(LexiconInstalledTest, TheEnvironmentCanPointAtAnotherDataFolder) {
    // The threadsafe style starts the test program again for the child, whereas a plain fork would
    // inherit a lexicon this process had already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LexiconFiles files;
    files.writeGivenNames({"Zebulon"});
    // The variable has to be set before the first call to installed(). Expectations failing in the
    // child would not reach the parent, so the result travels as the exit code: 0 needs "zebulon"
    // found and "sarah" absent, which shows that the default folder was not used.
    EXPECT_EXIT(
        {
            setenv("QUORVEL_LANGUAGE_DATA", files.root().c_str(), 1);
            std::shared_ptr<const Lexicon> lexicon = Lexicon::installed();
            const bool found = lexicon->isGivenName("zebulon") && !lexicon->isGivenName("sarah");
            // The child runs the test afresh, and exiting skips its folder's clean-up.
            std::filesystem::remove_all(files.root());
            std::exit(found ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::platform
