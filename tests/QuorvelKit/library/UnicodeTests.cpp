/*
 * Checks the text helpers, which take UTF-8 and measure it in the characters a reader sees, even
 * where one spans several code points. Malformed bytes are expected to become U+FFFD or count as a
 * character, not to stop the work. Case folding is run under several ICU default locales, since
 * its result must not depend on the user's settings.
 */
#include "QuorvelKit/library/Unicode.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/IcuDefaults.hpp"

namespace quorvel {
namespace {

TEST(UnicodeTests, RoundTripAndSanitizing) {
    const std::string text = "Grüße 😀 東京";
    EXPECT_EQ(Unicode::toUtf8(Unicode::toUnicode(text)), text);
    EXPECT_TRUE(Unicode::isWellFormed(text));
    // \xc3 opens a two-byte sequence whose second byte never comes; sanitizing turns it into one
    // U+FFFD.
    EXPECT_FALSE(Unicode::isWellFormed("a\xc3"));
    EXPECT_FALSE(Unicode::isWellFormed("\xed\xa0\x80"));  // an encoded surrogate
    EXPECT_EQ(Unicode::sanitized("a\xc3"), "a\uFFFD");
    EXPECT_EQ(Unicode::sanitized(text), text);
}

TEST(UnicodeTests, CharacterCounts) {
    // A joined family emoji and a CR LF pair count as one each. Two flags are four regional
    // indicators taken in pairs, hence 2, and the stray \xff counts as one character after the a.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"", 0},     {"abc", 3},    {"e\u0301", 1}, {"\r\n", 1}, {"👍🏽", 1}, {"👨‍👩‍👧", 1},
        {"🇩🇪🇫🇷", 2}, {"한국어", 3}, {"a\xff", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Unicode::characterCount(text), count) << text;
    EXPECT_EQ(Unicode::characters("ae\u0301b"), (std::vector<std::string_view>{"a", "e\u0301", "b"}));
    // Boundaries are byte offsets and include both ends: a takes one byte and the emoji four,
    // giving 0, 1, 5 and 6.
    EXPECT_EQ(Unicode::characterBoundaries("a😀b"), (std::vector<std::size_t>{0, 1, 5, 6}));
}

TEST(UnicodeTests, CharacterClasses) {
    EXPECT_TRUE(Unicode::isLetter(U'é'));
    EXPECT_TRUE(Unicode::isLetter(U'東'));
    EXPECT_FALSE(Unicode::isLetter(U'3'));
    EXPECT_TRUE(Unicode::isNumber(U'3'));
    EXPECT_TRUE(Unicode::isNumber(U'½'));
    EXPECT_TRUE(Unicode::isNumber(U'٣'));
    // ICU's u_isWhitespace leaves out the no-break space, so that function alone would not satisfy
    // this.
    EXPECT_TRUE(Unicode::isWhitespace(U'\u00A0'));
    EXPECT_TRUE(Unicode::isWhitespace(U'\n'));
    EXPECT_FALSE(Unicode::isWhitespace(U'_'));
    EXPECT_TRUE(Unicode::isPunctuation(U'—'));
    EXPECT_TRUE(Unicode::isPunctuation(U'!'));
    EXPECT_FALSE(Unicode::isPunctuation(U'$'));
    EXPECT_TRUE(Unicode::isUppercase(U'Ä'));
    EXPECT_EQ(Unicode::firstCodePoint("€x"), U'€');
    // U_SENTINEL is negative and no code point, which keeps empty text distinct from text that
    // starts with a malformed byte.
    EXPECT_EQ(Unicode::firstCodePoint(""), U_SENTINEL);
    EXPECT_EQ(Unicode::firstCodePoint("\xff"), 0xFFFD);
}

TEST(UnicodeTests, CaseMappingIgnoresTheUserLocale) {
    EXPECT_EQ(Unicode::lowercased("TITLE İSTANBUL"), "title i\u0307stanbul");
    EXPECT_EQ(Unicode::uppercased("straße"), "STRASSE");
    EXPECT_EQ(Unicode::lowercased("ABC"), "abc");
}

// Words and names are compared without regard to case, Turkish ones too: whatever the user's locale, the
// dotted and dotless i's are one letter, and every other text folds as it lower-cases.
TEST(UnicodeTests, CaseFoldingMakesTheDottedAndDotlessIsOneLetterInEveryLocale) {
    // Lower-casing alone would keep ı apart from i and leave a combining dot after the i from İ,
    // so these spellings would not meet.
    const std::vector<std::pair<std::vector<std::string>, std::string>> spellings{
        {{"Işık", "IŞIK", "ışık", "işik"}, "işik"},
        {{"İstanbul", "ISTANBUL", "istanbul", "I\u0307stanbul", "i\u0307stanbul"}, "istanbul"},
        {{"DİYARBAKIR", "diyarbakır", "Diyarbakir"}, "diyarbakir"},
        {{"Irmak", "IRMAK", "ırmak"}, "irmak"},
    };
    for (const char* locale : {"en_US", "tr_TR", "az_AZ"}) {
        testing::IcuDefaults defaults(locale, "UTC");
        for (const auto& [words, folded] : spellings) {
            for (const auto& word : words) EXPECT_EQ(Unicode::caseFolded(word), folded) << word << " in " << locale;
        }
        // Full Unicode folding would turn ß into ss and a final ς into σ. Here both stay as
        // lower-casing leaves them, so Straße and STRASSE do not fold to the same text.
        for (const char* other : {"Straße ÉCOLE", "ΣΊΣΥΦΟΣ", "Ǆungla", "plain ASCII", "bad\xff byte", ""}) {
            EXPECT_EQ(Unicode::caseFolded(other), Unicode::lowercased(other)) << other << " in " << locale;
        }
    }
}

// A line shows its pieces in their order: a piece that can turn the direction makes every piece stand in
// its own isolate, and a left-to-right line stays as it was.
TEST(UnicodeTests, PiecesOfALineAreIsolatedWhenOneOfThemCanTurnItsDirection) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool isolated;
    };
    for (const Case& c : {Case{"left to right", {"Mar 5, 2024, 3:04 PM", "1 hr 16 min", "Dana, Élodie"}, false},
                          Case{"Arabic date", {"٢٣‏/١٢‏/٢٠٢٦، ٦:٢٦ ص", "31 min"}, true},
                          Case{"Hebrew name", {"Dana", "שרה"}, true},
                          Case{"Arabic digits", {"12:05", "٣٤"}, true},
                          Case{"an override", {"a\u202Eb", "c"}, true},
                          Case{"none", {}, false}}) {
        std::vector<std::string> expected = c.pieces;
        if (c.isolated) {
            // U+2068 lets a piece take its direction from its own first strong character, and
            // U+2069 ends that isolate.
            for (auto& piece : expected) piece = "\u2068" + piece + "\u2069";
        }
        EXPECT_EQ(Unicode::isolatedForOneLine(c.pieces), expected) << c.name;
    }
}

TEST(UnicodeTests, Trimmed) {
    EXPECT_EQ(Unicode::trimmed(" \n\u00A0 text here\t\u2029"), "text here");
    EXPECT_EQ(Unicode::trimmed("   "), "");
    EXPECT_EQ(Unicode::trimmed(""), "");
    // A predicate replaces white space as the test for what to strip, and still works only at the
    // ends.
    EXPECT_EQ(Unicode::trimmed("...Hi!..", Unicode::isPunctuation), "Hi");
}

}  // namespace
}  // namespace quorvel
