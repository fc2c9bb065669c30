/*
 * Checks how LexiconNameTagger marks personal names, using a tiny lexicon written to a temporary
 * folder so that no installed word list affects the outcome. The parameterised cases compare just
 * the name strings, while the token tests compare exact ranges and flags. Both go through
 * nameTokens, which reports half-open byte ranges into the text. The lexicon is built on first use
 * and then shared, so the tests must treat it as read-only.
 */
#include "Platform/language/LexiconNameTagger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LexiconFiles.hpp"

namespace quorvel::platform {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in NameToken's namespace,
// outside the unnamed one below. A name covering bytes 6 to 10 prints as "[6,11) name".
void PrintTo(const NameToken& token, std::ostream* out) {
    *out << "[" << token.range.begin << "," << token.range.end << (token.isPersonalName ? ") name" : ")");
}

namespace {

using testing::LexiconFiles;

std::shared_ptr<const Lexicon> smallLexicon() {
    // The static runs the lambda once and keeps the result for later tests. The data folder
    // belongs to the lambda, so load has to read all it needs before returning.
    static const std::shared_ptr<const Lexicon> lexicon = [] {
        LexiconFiles files;
        files.writeGivenNames({"Sarah", "Tom", "Bob", "Will", "Mark", "Mary", "Ann", "June", "Grant", "No"});
        // Names that are also ordinary words need context; "Sarah" is not one.
        files.writeOrdinaryWords({"tom", "bob", "will", "mark", "grant", "send", "deck", "the", "no"});
        return std::make_shared<const Lexicon>(Lexicon::load(files.root()));
    }();
    return lexicon;
}

std::vector<std::string> namesIn(const NameTagger& tagger, std::string_view text) {
    std::vector<std::string> names;
    for (const NameToken& token : tagger.nameTokens(text)) {
        // A name of several words arrives as one token, so "Sarah Chen" gives one string here, not
        // two.
        if (token.isPersonalName) names.emplace_back(text.substr(token.range.begin, token.range.length()));
    }
    return names;
}

struct NameCase {
    std::string text;
    std::vector<std::string> names;
};

class NameTaggerRulesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTaggerRulesTest, TagsNamesByLexiconAndContext) {
    LexiconNameTagger tagger(smallLexicon(), SentenceTokenizer::standard());
    EXPECT_EQ(namesIn(tagger, GetParam().text), GetParam().names) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NameTaggerRulesTest,
    ::testing::Values(
        // A name that is no ordinary word is a name wherever it is capitalised.
        NameCase{"Sarah, can you update the roadmap?", {"Sarah"}}, NameCase{"Sarah can do it.", {"Sarah"}},
        NameCase{"sarah can do it.", {}},
        // Names that are also words need the context: inside a sentence, addressed, owning, reporting.
        NameCase{"Can you send me the notes, Tom?", {"Tom"}},
        NameCase{"Action items: Bob will send the deck.", {"Bob"}}, NameCase{"Will you send it?", {}},
        NameCase{"Will, can you send it?", {"Will"}}, NameCase{"Bob said hello.", {"Bob"}},
        NameCase{"Mark the date.", {}}, NameCase{"No, I think so. But No is fine.", {}},
        NameCase{"I WILL send it to SARAH.", {}}, NameCase{"Mark's deck is ready.", {"Mark"}},
        NameCase{"First line\nWill you come?", {}}, NameCase{"We asked Grant for a grant.", {"Grant"}},
        // Capitalised words right after a name are its surnames, up to three words in all.
        NameCase{"I met Sarah Chen today.", {"Sarah Chen"}},
        NameCase{"Send it to Mary Ann Smith Jones now.", {"Mary Ann Smith"}},
        NameCase{"Sarah Chen's team agreed.", {"Sarah Chen"}},
        NameCase{"Sarah, Tom and Bob agreed.", {"Sarah", "Tom", "Bob"}}, NameCase{"Sarah Monday works.", {"Sarah"}},
        NameCase{"Sarah I think so.", {"Sarah"}}, NameCase{"Sarah  Chen came.", {"Sarah"}},
        // Months are dates, not names.
        NameCase{"We ship in June with Sarah.", {"Sarah"}}));

TEST(NameTaggerTokensTest, LeavesOutPunctuationAndSplitsANamesPossessive) {
    LexiconNameTagger tagger(smallLexicon(), SentenceTokenizer::standard());
    const std::string text = "Okay, Sarah’s deck… done!";
    // Offsets count UTF-8 bytes. The curly apostrophe takes three, so the possessive after "Sarah"
    // runs from 11 to 15, and the three-byte ellipsis at 20 pushes "done" to 24.
    std::vector<NameToken> expected = {
        {{0, 4}, false}, {{6, 11}, true}, {{11, 15}, false}, {{16, 20}, false}, {{24, 28}, false}};
    EXPECT_EQ(tagger.nameTokens(text), expected);
}

TEST(NameTaggerTokensTest, OtherPossessivesStayWhole) {
    LexiconNameTagger tagger(smallLexicon(), SentenceTokenizer::standard());
    // Neither stem is a name, so the apostrophe and "s" remain inside the word's range: "today's"
    // is 5 to 12.
    std::vector<NameToken> expected = {{{0, 4}, false}, {{5, 12}, false}};
    EXPECT_EQ(tagger.nameTokens("It's today's"), expected);
}

TEST(NameTaggerTokensTest, WithoutANameListNothingIsAName) {
    LexiconFiles empty;
    LexiconNameTagger tagger(std::make_shared<const Lexicon>(Lexicon::load(empty.root())),
                             SentenceTokenizer::standard());
    EXPECT_TRUE(namesIn(tagger, "Sarah, can you send it, Olivia?").empty());
    // The five words are still returned as tokens, so a missing list changes the flags and not the
    // splitting.
    EXPECT_EQ(tagger.nameTokens("Sarah, can you send it?").size(), 5u);
}

}  // namespace
}  // namespace quorvel::platform
