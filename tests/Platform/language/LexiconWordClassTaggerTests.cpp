#include "Platform/language/LexiconWordClassTagger.hpp"

#include <gtest/gtest.h>

#include <string>

#include "LexiconFiles.hpp"

namespace quorvel::platform {
namespace {

using testing::LexiconFiles;

// Weights chosen so each context rule has to overturn the commonest class to pass.
std::shared_ptr<const Lexicon> smallLexicon() {
    static const std::shared_ptr<const Lexicon> lexicon = [] {
        LexiconFiles files;
        files.writeGivenNames({"Bob"});
        files.writeOrdinaryWords({"bob"});
        files.writeIndex(
            {{"review", 'n', 10, 3}, {"review", 'v', 5, 3},   {"update", 'n', 1, 0},   {"update", 'v', 3, 2},
             {"budget", 'n', 2, 2},  {"budget", 'v', 1, 1},   {"final", 'n', 2, 0},    {"final", 'a', 3, 3},
             {"team", 'n', 2, 2},    {"team", 'v', 1, 0},     {"meeting", 'n', 6, 5},  {"meet", 'v', 5, 3},
             {"send", 'v', 8, 8},    {"take", 'n', 2, 0},     {"take", 'v', 42, 36},   {"care", 'n', 6, 6},
             {"care", 'v', 5, 5},    {"finalize", 'v', 1, 0}, {"record", 'n', 10, 8},  {"record", 'v', 8, 3},
             {"well", 'n', 3, 1},    {"well", 'a', 3, 2},     {"well", 'r', 10, 10},   {"go", 'v', 30, 20},
             {"bob", 'v', 1, 0},     {"deck", 'n', 4, 3},     {"sale", 'n', 5, 4},     {"rise", 'v', 10, 8},
             {"item", 'n', 3, 2},    {"action", 'n', 10, 8},  {"march", 'v', 6, 5},    {"billing", 'n', 1, 0},
             {"bill", 'v', 5, 4},    {"question", 'n', 7, 6}, {"question", 'v', 5, 8}, {"like", 'n', 2, 1},
             {"like", 'v', 5, 4},    {"button", 'n', 4, 3},   {"two", 'n', 1, 1}});
        files.writeExceptions("verb", {"went go", "rose rise"});
        return std::make_shared<const Lexicon>(Lexicon::load(files.root()));
    }();
    return lexicon;
}

// "word/class" for every token, "-" for no class.
std::string tagged(const WordClassTagger& tagger, std::string_view text) {
    std::string result;
    for (const WordClassToken& token : tagger.wordClassTokens(text)) {
        if (!result.empty()) result += ' ';
        result += text.substr(token.range.begin, token.range.length());
        result += '/';
        result += token.wordClass ? caseName(*token.wordClass) : "-";
    }
    return result;
}

struct TaggingCase {
    std::string text;
    std::string expected;
};

class WordClassRulesTest : public ::testing::TestWithParam<TaggingCase> {};

TEST_P(WordClassRulesTest, ResolvesClassesFromContext) {
    LexiconWordClassTagger tagger(smallLexicon());
    EXPECT_EQ(tagged(tagger, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WordClassRulesTest,
    ::testing::Values(
        // The commonest class when nothing decides.
        TaggingCase{"review", "review/noun"}, TaggingCase{"update", "update/verb"},
        // A verb after a subject pronoun, a modal or "to" (base forms only after the last two).
        TaggingCase{"we review it", "we/other review/verb it/other"},
        TaggingCase{"I will budget it", "I/other will/verb budget/verb it/other"},
        TaggingCase{"I'll not review", "I'll/other not/adverb review/verb"},
        TaggingCase{"to review", "to/other review/verb"}, TaggingCase{"to meetings", "to/other meetings/noun"},
        // A noun or adjective after a determiner.
        TaggingCase{"the update", "the/other update/noun"},
        TaggingCase{"the final review", "the/other final/adjective review/noun"},
        TaggingCase{"the final.", "the/other final/noun ./other"},
        // Nouns in a row, the object of a verb, a verb opening a request.
        TaggingCase{"team meeting", "team/noun meeting/noun"},
        TaggingCase{"take care of it", "take/verb care/noun of/other it/other"},
        TaggingCase{"finalize the budget", "finalize/verb the/other budget/noun"},
        TaggingCase{"Record the call. Record sales rose.",
                    "Record/verb the/other call/noun ./other Record/noun sales/noun rose/verb ./other"},
        TaggingCase{"we went well", "we/other went/verb well/adverb"},
        // A capital inside a sentence marks a proper noun; an opening quote keeps the sentence start.
        TaggingCase{"we march until March", "we/other march/verb until/other March/noun"},
        TaggingCase{"we MARCH on", "we/other MARCH/verb on/other"},
        TaggingCase{"\"Record the call\"", "\"/other Record/verb the/other call/noun \"/other"},
        // A gerund before a noun modifies it, and the noun heads the phrase.
        TaggingCase{"mostly billing questions", "mostly/adverb billing/noun questions/noun"},
        TaggingCase{"billing", "billing/verb"},
        // A participle after an auxiliary.
        TaggingCase{"it is sending", "it/other is/verb sending/verb"},
        // Words the lexicon lacks: "-ly" adverbs, otherwise nouns; marks are other.
        TaggingCase{"zorply roadmap Q3 2024, ok?",
                    "zorply/adverb roadmap/noun Q3/noun 2024/number ,/other ok/interjection ?/other"},
        // Spoken fillers and number words, which the lexicon would read as nouns.
        TaggingCase{"mm-hmm, like, two or three buttons",
                    "mm-hmm/interjection ,/other like/particle ,/other two/number or/other three/number "
                    "buttons/noun"},
        TaggingCase{"Uh-huh. It's like twenty-five buttons",
                    "Uh-huh/interjection ./other It's/verb like/particle twenty-five/number buttons/noun"},
        TaggingCase{"I dunno, cuz the deck", "I/other dunno/particle ,/other cuz/other the/other deck/noun"},
        TaggingCase{"twenty-zorp two-", "twenty-zorp/noun two/number -/other"},
        // "like" where a verb is expected is the verb.
        TaggingCase{"I like the deck", "I/other like/verb the/other deck/noun"},
        TaggingCase{"we'd like two", "we'd/other like/verb two/number"},
        // A capitalised given name inside a sentence is a noun, not the verb it spells.
        TaggingCase{"Action items: Bob will send the deck.",
                    "Action/noun items/noun :/other Bob/noun will/verb send/verb the/other deck/noun ./other"}));

TEST(WordClassTaggerTest, FindsTheClassOfTheWordAtAnOffset) {
    LexiconWordClassTagger tagger(smallLexicon());
    const std::string text = "I will finalize the budget";
    EXPECT_EQ(tagger.wordClassAt(text, 7), WordClass::verb);
    EXPECT_TRUE(tagger.isVerbAt(text, 7));
    EXPECT_EQ(tagger.wordClassAt(text, 20), WordClass::noun);
    EXPECT_FALSE(tagger.isVerbAt(text, 20));
    EXPECT_EQ(tagger.wordClassAt(text, 8), std::nullopt);  // inside a word
    EXPECT_EQ(tagger.wordClassAt(text, 100), std::nullopt);
}

TEST(WordClassTaggerTest, WithoutWordNetOpenWordsAreNouns) {
    LexiconFiles empty;
    LexiconWordClassTagger tagger(std::make_shared<const Lexicon>(Lexicon::load(empty.root())));
    EXPECT_EQ(tagged(tagger, "We will finalize the budget quickly."),
              "We/other will/verb finalize/noun the/other budget/noun quickly/adverb ./other");
}

TEST(WordClassCaseNameTest, RoundTrips) {
    for (WordClass wordClass : {WordClass::noun, WordClass::verb, WordClass::adjective, WordClass::adverb,
                                WordClass::interjection, WordClass::particle, WordClass::number, WordClass::other}) {
        EXPECT_EQ(fromWordClassCaseName(caseName(wordClass)), wordClass);
    }
    EXPECT_EQ(fromWordClassCaseName("Noun"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::platform
