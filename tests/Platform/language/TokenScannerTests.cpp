/*
 * Checks how TokenScanner cuts UTF-8 text into words and marks, and the two helpers that work on
 * single words. The splitting cases render the tokens as one string, so text, kind and line breaks
 * are compared together. The helper cases cover the spelling used for look-ups and the test for a
 * capitalised word.
 */
#include "Platform/language/TokenScanner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

// Tokens written as "text" for words and "<text>" for marks, "|" before a token after a newline.
std::string scanned(std::string_view text) {
    std::string result;
    for (const ScannedToken& token : TokenScanner::scan(text)) {
        if (!result.empty()) result += ' ';
        // The bar goes in before any "<", so a mark that opens a new line would read "|<,>".
        if (token.followsLineBreak) result += '|';
        std::string_view piece = text.substr(token.range.begin, token.range.length());
        if (!token.isWord) result += '<';
        result += piece;
        if (!token.isWord) result += '>';
    }
    return result;
}

struct ScanCase {
    std::string text;
    std::string expected;
};

class TokenScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TokenScannerTest, SplitsWordsAndMarks) { EXPECT_EQ(scanned(GetParam().text), GetParam().expected); }

// Apostrophes and hyphens join a word just when letters stand on both sides, so "rock--roll" gives
// two hyphen marks. The bytes CC 81 are a combining accent: it stays with the "e" before it, but
// is a mark when no letter precedes it. An invalid or cut-off byte becomes a one-byte mark, and
// scanning goes on.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenScannerTest,
    ::testing::Values(ScanCase{"", ""}, ScanCase{" \t\n ", ""}, ScanCase{"Sarah, can you?", "Sarah <,> can you <?>"},
                      ScanCase{"don't follow-up Sarah’s 3.5", "don't follow-up Sarah’s 3 <.> 5"},
                      ScanCase{"'quoted' rock--roll end-", "<'> quoted <'> rock <-> <-> roll end <->"},
                      ScanCase{"cafe\xCC\x81 \xCC\x81x", "cafe\xCC\x81 <\xCC\x81> x"},
                      ScanCase{"one\ntwo\r\n three", "one |two |three"},
                      ScanCase{"wait\xE2\x80\xA6 ok\xE2\x80\x94sure", "wait <\xE2\x80\xA6> ok <\xE2\x80\x94> sure"},
                      ScanCase{"bad\xff byte\xc3", "bad <\xff> byte <\xc3>"},
                      ScanCase{"Привет мир 会议", "Привет мир 会议"}));

TEST(TokenScannerFormsTest, LookupFormsAreLowerCaseWithStraightApostrophes) {
    EXPECT_EQ(TokenScanner::lookupForm("Sarah's"), "sarah's");
    EXPECT_EQ(TokenScanner::lookupForm("Sarah’s"), "sarah's");
    EXPECT_EQ(TokenScanner::lookupForm("ÉCOLE"), "école");
    // The dotted and dotless i's are one letter, as the lexicons spell them.
    for (const char* word : {"İBRAHIM", "Ibrahim", "ıbrahim", "I\u0307brahim"}) {
        // The last spelling is a plain "I" followed by a combining dot, which has to vanish too.
        EXPECT_EQ(TokenScanner::lookupForm(word), "ibrahim") << word;
    }
}

TEST(TokenScannerFormsTest, CapitalisedWordsHaveLowerCaseAfterTheirCapital) {
    for (const char* word : {"Élodie", "Sarah", "McKay", "Sarah's"})
        EXPECT_TRUE(TokenScanner::isCapitalised(word)) << word;
    // "I" and "Q3" fail because no lower-case letter follows the capital; the empty string and the
    // invalid byte must be refused without being read as a letter.
    for (const char* word : {"élodie", "", "\xff", "I", "API", "WILL", "iPhone", "Q3"})
        EXPECT_FALSE(TokenScanner::isCapitalised(word)) << word;
}

}  // namespace
}  // namespace quorvel::platform
