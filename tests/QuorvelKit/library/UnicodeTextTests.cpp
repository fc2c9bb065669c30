/*
 * Checks trimming, case handling and prefix cutting in the unicode namespace on text beyond ASCII.
 */
#include <gtest/gtest.h>

#include "QuorvelKit/library/UnicodeText.hpp"

namespace quorvel {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  Ann \n", "Ann"},    {"\u00A0\u2003Élodie\u3000", "Élodie"}, {" \t\r\n ", ""}, {"", ""}, {"a  b", "a  b"},
        {"\u2028x\u2029", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::trimmed(c.input), c.expected) << c.input;
}

TEST(UnicodeText, LowerCasesAndComparesBeyondASCII) {
    EXPECT_EQ(unicode::lowercased("ÉLODIE"), "élodie");
    // The same capital sigma becomes σ at the start of a word and ς at its end, so lower-casing
    // must look at the neighbours.
    EXPECT_EQ(unicode::lowercased("İstanbul ΣΑΣ"), "i̇stanbul σας");
    EXPECT_TRUE(unicode::caseInsensitiveEqual("Send the DECK", "send the deck"));
    EXPECT_TRUE(unicode::caseInsensitiveEqual("ÉLODIE", "élodie"));
    // ß matches SS although the lengths differ, so comparing character by character would not do.
    EXPECT_TRUE(unicode::caseInsensitiveEqual("Straße", "STRASSE"));
    EXPECT_FALSE(unicode::caseInsensitiveEqual("Send the deck", "Send the deck."));
}

TEST(UnicodeText, PrefixCountsUserPerceivedCharacters) {
    EXPECT_EQ(unicode::prefixOfCharacters("abc", 2), "ab");
    EXPECT_EQ(unicode::prefixOfCharacters("abc", 5), "abc");
    EXPECT_EQ(unicode::prefixOfCharacters("", 3), "");
    // The thumb and its skin tone are two code points but one character; cutting between them
    // would change the emoji.
    EXPECT_EQ(unicode::prefixOfCharacters("👍🏽👍🏽x", 1), "👍🏽");
}

}  // namespace quorvel
