// The standard services against the Debian word lists that scripts/install-deps installs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/language/Lexicon.hpp"
#include "Platform/language/NameTagger.hpp"
#include "Platform/language/SentenceEmbedding.hpp"
#include "Platform/language/SentenceTokenizer.hpp"
#include "Platform/language/WordClassTagger.hpp"

namespace quorvel::platform {
namespace {

std::vector<std::string> namesIn(std::string_view text) {
    std::vector<std::string> names;
    for (const NameToken& token : NameTagger::standard().nameTokens(text)) {
        if (token.isPersonalName) names.emplace_back(text.substr(token.range.begin, token.range.length()));
    }
    return names;
}

std::optional<WordClass> classOf(std::string_view text, std::string_view word) {
    return WordClassTagger::standard().wordClassAt(text, text.find(word));
}

TEST(InstalledLanguageDataTest, TheDebianWordListsAreInstalled) {
    std::shared_ptr<const Lexicon> lexicon = Lexicon::installed();
    EXPECT_TRUE(lexicon->hasGivenNames()) << "miscfiles' propernames list is missing";
    EXPECT_TRUE(lexicon->hasWordClasses()) << "wordnet-base's index files are missing";
    EXPECT_TRUE(lexicon->isOrdinaryWord("will")) << "wamerican's word list is missing";
}

struct NamesCase {
    std::string text;
    std::vector<std::string> names;
};

class InstalledNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(InstalledNamesTest, FindsThePersonalNames) { EXPECT_EQ(namesIn(GetParam().text), GetParam().names); }

INSTANTIATE_TEST_SUITE_P(
    Texts, InstalledNamesTest,
    ::testing::Values(NamesCase{"Sarah, can you update the roadmap?", {"Sarah"}},
                      NamesCase{"Can you send me the notes, Tom?", {"Tom"}},
                      NamesCase{"Action items: Bob will send the deck.", {"Bob"}},
                      NamesCase{"Will you send the file?", {}},
                      NamesCase{"Okay, Sarah, can you update the roadmap?", {"Sarah"}},
                      NamesCase{"Team, please update the doc.", {}}, NamesCase{"Bob said hello.", {"Bob"}},
                      NamesCase{"Mark the date in May.", {}},
                      NamesCase{"I talked to Sarah Chen and Olivia yesterday.", {"Sarah Chen", "Olivia"}}));

struct ClassCase {
    std::string text;
    std::string word;  // its first occurrence
    WordClass wordClass;
};

class InstalledWordClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(InstalledWordClassTest, TagsTheWord) {
    EXPECT_EQ(classOf(GetParam().text, GetParam().word), GetParam().wordClass)
        << GetParam().word << " in '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InstalledWordClassTest,
    ::testing::Values(
        // A task read after "I will " opens with a verb.
        ClassCase{"I will take care of it", "take", WordClass::verb},
        ClassCase{"I will take care of it", "care", WordClass::noun},
        ClassCase{"I will finalize the budget", "finalize", WordClass::verb},
        ClassCase{"I will finalize the budget", "budget", WordClass::noun},
        ClassCase{"I will update the roadmap", "update", WordClass::verb},
        ClassCase{"I will send me the notes", "send", WordClass::verb},
        ClassCase{"I will look into the billing issue", "look", WordClass::verb},
        ClassCase{"I will review the budget", "review", WordClass::verb},
        ClassCase{"take care of it", "take", WordClass::verb},
        ClassCase{"finalize the budget", "finalize", WordClass::verb},
        // Topic phrases: nouns in a row, an adjective before its noun.
        ClassCase{"The budget review went well.", "budget", WordClass::noun},
        ClassCase{"The budget review went well.", "review", WordClass::noun},
        ClassCase{"We had a team meeting today.", "team", WordClass::noun},
        ClassCase{"We had a team meeting today.", "meeting", WordClass::noun},
        ClassCase{"Budget review is on Friday.", "Budget", WordClass::noun},
        ClassCase{"Budget review is on Friday.", "review", WordClass::noun},
        ClassCase{"The new pricing model looks good.", "new", WordClass::adjective},
        ClassCase{"The new pricing model looks good.", "model", WordClass::noun},
        ClassCase{"We moved quickly.", "quickly", WordClass::adverb},
        ClassCase{"the roadmap", "roadmap", WordClass::noun}, ClassCase{"Hi, team.", ",", WordClass::other},
        // Spoken lines: fillers and number words are never nouns.
        ClassCase{"Mm-hmm. And the remote should be, like, easy to use.", "Mm-hmm", WordClass::interjection},
        ClassCase{"Mm-hmm. And the remote should be, like, easy to use.", "like", WordClass::particle},
        ClassCase{"I dunno, maybe two buttons.", "dunno", WordClass::particle},
        ClassCase{"I dunno, maybe two buttons.", "two", WordClass::number},
        ClassCase{"I dunno, maybe two buttons.", "buttons", WordClass::noun},
        ClassCase{"Mmm, cuz it's cheaper.", "Mmm", WordClass::interjection},
        ClassCase{"Mmm, cuz it's cheaper.", "cuz", WordClass::other},
        ClassCase{"We need three or four of them.", "three", WordClass::number},
        ClassCase{"Uh-huh, yeah, the yellow one.", "Uh-huh", WordClass::interjection},
        ClassCase{"It's kinda like a banana.", "kinda", WordClass::particle},
        ClassCase{"It's kinda like a banana.", "like", WordClass::particle},
        ClassCase{"I like the mobile phone idea.", "like", WordClass::verb},
        ClassCase{"We'd like twenty-five of them.", "like", WordClass::verb},
        ClassCase{"We'd like twenty-five of them.", "twenty-five", WordClass::number}));

struct BadInputCase {
    std::string name;
    std::string text;
};

std::string megabyteOfTranscript() {
    std::string text;
    while (text.size() < 1'000'000) text += "Sarah, can you send the budget review to Tom by Friday? We agreed. ";
    return text;
}

std::string megabyteWithoutPunctuation() {
    std::string text;
    while (text.size() < 1'000'000) text += "and then we talked about the budget review with Sarah ";
    return text;
}

class InstalledBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(InstalledBadInputTest, EveryServiceCopes) {
    const std::string& text = GetParam().text;
    auto insideText = [&](const TextRange& range) {
        EXPECT_LE(range.begin, range.end);
        EXPECT_LE(range.end, text.size());
    };
    for (const TextRange& range : SentenceTokenizer::standard().sentenceRanges(text)) insideText(range);
    for (const NameToken& token : NameTagger::standard().nameTokens(text)) insideText(token.range);
    std::size_t previousEnd = 0;
    for (const WordClassToken& token : WordClassTagger::standard().wordClassTokens(text)) {
        insideText(token.range);
        EXPECT_GE(token.range.begin, previousEnd) << "tokens are in text order";
        previousEnd = token.range.end;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, InstalledBadInputTest,
                         ::testing::Values(BadInputCase{"Empty", ""}, BadInputCase{"Whitespace", " \n\t  \r\n"},
                                           BadInputCase{"InvalidUtf8", "Sarah\xff\xfe, can\xc3 you \xe2\x80 send it?"},
                                           BadInputCase{"Megabyte", megabyteOfTranscript()},
                                           BadInputCase{"NoPunctuation", megabyteWithoutPunctuation()}),
                         [](const auto& info) { return info.param.name; });

// The threads race to load the data too: every test runs in a fresh process under CTest.
TEST(InstalledLanguageDataTest, ConcurrentCallersGetTheSameAnswers) {
    const std::string text =
        "Sarah, can you update the roadmap? Action items: Bob will send the deck. "
        "The budget review and the team meeting went well.";
    struct Answers {
        std::vector<NameToken> names;
        std::vector<WordClassToken> classes;
        std::vector<TextRange> sentences;
        bool operator==(const Answers&) const = default;
    };
    std::vector<std::vector<Answers>> answers(8);
    std::vector<std::thread> threads;
    for (auto& perThread : answers) {
        threads.emplace_back([&text, &perThread] {
            for (int i = 0; i < 30; ++i) {
                perThread.push_back({NameTagger::standard().nameTokens(text),
                                     WordClassTagger::standard().wordClassTokens(text),
                                     SentenceTokenizer::standard().sentenceRanges(text)});
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const Answers& first = answers[0][0];
    EXPECT_EQ(first.sentences.size(), 3u);
    EXPECT_FALSE(first.names.empty());
    for (const auto& perThread : answers) {
        for (const Answers& answer : perThread) EXPECT_TRUE(answer == first);
    }
}

TEST(InstalledLanguageDataTest, ThereIsNoSentenceEmbeddingYet) {
    EXPECT_EQ(SentenceEmbeddingProvider::unavailable().sentenceEmbedding("en"), nullptr);
}

}  // namespace
}  // namespace quorvel::platform
