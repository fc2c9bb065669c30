#include "Platform/language/IcuSentenceTokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

std::vector<std::string> sentencesOf(std::string_view text) {
    std::vector<std::string> result;
    std::size_t expectedBegin = 0;
    for (const TextRange& range : SentenceTokenizer::standard().sentenceRanges(text)) {
        EXPECT_EQ(range.begin, expectedBegin) << "ranges must tile the text in order";
        EXPECT_LT(range.begin, range.end);
        expectedBegin = range.end;
        result.emplace_back(text.substr(range.begin, range.length()));
    }
    if (!text.empty()) {
        EXPECT_EQ(expectedBegin, text.size());
    }
    return result;
}

struct SentenceCase {
    std::string text;
    std::vector<std::string> sentences;
};

class SentenceRangesTest : public testing::TestWithParam<SentenceCase> {};

TEST_P(SentenceRangesTest, SplitsIntoExactRanges) { EXPECT_EQ(sentencesOf(GetParam().text), GetParam().sentences); }

INSTANTIATE_TEST_SUITE_P(
    Texts, SentenceRangesTest,
    testing::Values(SentenceCase{"", {}}, SentenceCase{"   ", {"   "}},
                    SentenceCase{"no punctuation here", {"no punctuation here"}},
                    SentenceCase{"  One. Two?  ", {"  One. ", "Two?  "}},
                    SentenceCase{"We met Dr. Smith today. Mr. Jones came too.",
                                 {"We met Dr. Smith today. ", "Mr. Jones came too."}},
                    SentenceCase{"Prof. Lee agreed! Then we left.", {"Prof. Lee agreed! ", "Then we left."}},
                    SentenceCase{"First line\nsecond line", {"First line\n", "second line"}},
                    SentenceCase{"Café prices rose. Naïve plans failed.",
                                 {"Café prices rose. ", "Naïve plans failed."}},
                    SentenceCase{"e.g. the budget is fine. Okay?", {"e.g. the budget is fine. ", "Okay?"}}));

TEST(SentenceTokenizerTest, ToleratesInvalidUtf8) {
    const std::string text = "Bad \xff\xfe bytes here. And \xc3 more.";
    std::vector<std::string> sentences = sentencesOf(text);
    ASSERT_EQ(sentences.size(), 2u);
    EXPECT_EQ(sentences[0], "Bad \xff\xfe bytes here. ");
}

TEST(SentenceTokenizerTest, SplitsAMegabyteWithoutPunctuation) {
    std::string text;
    while (text.size() < 1'000'000) text += "words without any full stop ";
    std::vector<TextRange> ranges = SentenceTokenizer::standard().sentenceRanges(text);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (TextRange{0, text.size()}));
}

}  // namespace
}  // namespace quorvel::platform
