/*
 * Pins the text helpers that split text into words, terms and sentences, reduce words to stems and
 * tidy spacing and capitals. Words are the base form, case-folded and with straight apostrophes;
 * terms are what remains of them after stop words are dropped and the rest is stemmed. Most checks
 * are tables of input and expected output. Others compare the word walk with a slower reference,
 * or feed in ill-formed bytes and a megabyte of text.
 */
#include "QuorvelKit/text/TextTools.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {
namespace {

using Strings = std::vector<std::string>;

struct TextCase {
    std::string text;
    Strings expected;
};

// Apostrophes belong to a word only between its characters: "rock'n'roll" keeps both, "dogs'"
// loses its last. Curly ones come out straight, so "Don’t" and "don't" give the same word. Other
// punctuation separates, which makes "3.5x" into "3" and "5x".
TEST(TextToolsTests, Words) {
    const std::vector<TextCase> cases{
        {"Don’t STOP—it's 3.5x!", {"don't", "stop", "it's", "3", "5x"}},
        {"’’hello", {"hello"}},
        {"'", {}},
        {"", {}},
        {"   \n\t ", {}},
        {"'quoted' dogs' rock'n'roll", {"quoted", "dogs", "rock'n'roll"}},
        {"well-known snake_case a/b", {"well", "known", "snake", "case", "a", "b"}},
        {"Ünïcödé ÉCOLE Straße", {"ünïcödé", "école", "straße"}},
        {"cafe\u0301 noted", {"cafe\u0301", "noted"}},  // a combining accent stays in its word
        {"٣٤ ½ Ⅻ 東京 Привет", {"٣٤", "½", "ⅻ", "東京", "привет"}},
        {"it''s", {"it''s"}},
        {"emoji 😀 split", {"emoji", "split"}},
        // The dotted and dotless i's are one letter, in every case and spelling.
        {"Işık IŞIK ışık", {"işik", "işik", "işik"}},
        {"İstanbul I\u0307stanbul i\u0307stanbul", {"istanbul", "istanbul", "istanbul"}},
        {"DİYARBAKIR diyarbakır Irmak IRMAK ırmak", {"diyarbakir", "diyarbakir", "irmak", "irmak", "irmak"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextTools::words(c.text), c.expected) << c.text;
}

// The word walk reads characters as a code point plus its marks and case-folds word by word;
// it must agree with folding the whole text and walking grapheme clusters.
TEST(TextToolsTests, WordsAgreeWithAGraphemeWalkOfTheCaseFoldedText) {
    // Slow but simple model of the word walk. It folds the text first, then lets the first code
    // point of each grapheme cluster decide whether the cluster belongs to a word.
    const auto reference = [](const std::string& text) {
        Strings result;
        std::string current;
        const auto emit = [&] {
            // Trims apostrophes at both ends. A run that holds nothing else has no first position
            // and adds no word.
            const std::size_t first = current.find_first_not_of('\'');
            if (first != std::string::npos)
                result.push_back(current.substr(first, current.find_last_not_of('\'') - first + 1));
            current.clear();
        };
        const std::string folded = Unicode::caseFolded(text);
        for (std::string_view character : Unicode::characters(folded)) {
            const UChar32 c = Unicode::firstCodePoint(character);
            if (Unicode::isLetter(c) || Unicode::isNumber(c)) {
                // The whole cluster is appended, so combining marks stay with their letter.
                current += character;
            } else if (c == '\'' || c == 0x2019) {
                // An apostrophe counts only once a word has begun, and a plain one is written
                // whatever the cluster held. In the sample with an accent on the apostrophe, that
                // accent is therefore dropped.
                if (!current.empty()) current += '\'';
            } else {
                emit();
            }
        }
        // The last word has no separator behind it and would be lost without this call.
        emit();
        return result;
    };
    // Chosen where folding word by word or reading code points could part from the reference:
    // Greek sigma, whose lower case can depend on its neighbours, dotted capital I, stacked marks,
    // joiners, flags and a CR LF pair, which is one cluster.
    const Strings samples{
        "ΣΊΣΥΦΟΣ ΟΔΟΣ's",
        "İstanbul DİYARBAKIR",
        "Ǆungla ǅ",
        "a\u0301\u0302b c\u200dd",
        "👩🏽‍💻 dev's 🇫🇷flag",
        "हिन्दी भाषा",
        "한국어 텍스트",
        "e\u0301'\u0301s",
        "ＦＵＬＬ　ｗｉｄｔｈ",
        "tab\tCR\r\nLF",
        "x\u0308\u0308 ’’’",
    };
    for (const auto& sample : samples) EXPECT_EQ(TextTools::words(sample), reference(sample)) << sample;
}

// Terms keep the order of the text. From "don't, stop, it's, 3, 5x" the stop words and the lone
// digit go, leaving "stop" and "5x"; "Tom's" loses its possessive. A sentence made only of stop
// words and fillers leaves an empty list.
TEST(TextToolsTests, Terms) {
    const std::vector<TextCase> cases{
        {"Don’t STOP—it's 3.5x!", {"stop", "5x"}},
        {"We shipped the meetings, and Tom's running late.", {"ship", "meet", "tom", "run", "late"}},
        {"I think we should, um, maybe just go", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextTools::terms(c.text), c.expected) << c.text;
}

// A suffix goes only if enough of a word remains: "running" gives "run", but "sing" and "bled"
// have no vowel before the ending and stay whole. After the cut the stem may be repaired, so
// "hopping" loses its doubled letter, "filing" regains an "e" and "falling" keeps its "ll". A
// final "y" turns into "i" after an earlier vowel, as in "happy", but not in "sky". Stems are keys
// for comparison and need not be real words.
TEST(TextToolsTests, Stem) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"caresses", "caress"},
        {"sizes", "siz"},
        {"cats", "cat"},
        {"gas", "gas"},
        {"bus", "bus"},
        {"this", "this"},
        {"meetings", "meet"},
        {"running", "run"},
        {"conflated", "conflate"},
        {"troubled", "trouble"},
        {"sized", "size"},
        {"bled", "bled"},
        {"sing", "sing"},
        {"cry", "cry"},
        {"day's", "dai"},
        {"ox", "ox"},
        {"ponies", "poni"},
        {"agreed", "agree"},
        {"feed", "feed"},
        {"hopping", "hop"},
        {"falling", "fall"},
        {"filing", "file"},
        {"happy", "happi"},
        {"sky", "sky"},
        {"Boxes", "box"},
        {"caress", "caress"},
        {"it's", "it"},
        {"''", ""},
        {"", ""},
        {"naïve", "naïve"},
        {"cafés", "café"},
        {"frühling", "frühling"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(TextTools::stem(word), expected) << word;
}

// One word of content is not enough: "Budget" still counts as filler, "budget review" does not.
// Blank text is filler too.
TEST(TextToolsTests, IsFiller) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"   ", true},
        {"Yeah, okay, sounds good!", true},
        {"We ship Friday", false},
        {"Thanks everyone, bye!", true},
        {"Budget", true},
        {"budget review", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TextTools::isFiller(text), expected) << text;
}

// Sentences come back trimmed, and text without an end mark is one sentence. The full stop in
// "Dr." does not end one.
TEST(TextToolsTests, Sentences) {
    const std::vector<TextCase> cases{
        {"   ", {}},
        {"", {}},
        {"no punctuation here", {"no punctuation here"}},
        {"  One. Two?  ", {"One.", "Two?"}},
        {"Hi there!\nHow are you? Fine.", {"Hi there!", "How are you?", "Fine."}},
        {"Dr. Smith joined. We started.", {"Dr. Smith joined.", "We started."}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextTools::sentences(c.text), c.expected) << c.text;
}

// A range may hold the white space around its sentence, so the sentence is searched for inside the
// covered bytes and not compared with them. Ranges index the original text, leading spaces
// included, which puts the second at byte 7.
TEST(TextToolsTests, SentenceRangesCoverTheUntrimmedSentences) {
    EXPECT_TRUE(TextTools::sentenceRanges("").empty());
    EXPECT_TRUE(TextTools::sentenceRanges("   ").empty()) << "no fallback to the whole text";

    const std::string text = "  One. Two?  ";
    const auto ranges = TextTools::sentenceRanges(text);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].sentence, "One.");
    EXPECT_EQ(ranges[1].sentence, "Two?");
    for (const auto& r : ranges) {
        const std::string covered = text.substr(r.range.begin, r.range.length());
        EXPECT_NE(covered.find(r.sentence), std::string::npos) << covered;
    }
    EXPECT_LE(ranges[0].range.end, ranges[1].range.begin);
    EXPECT_EQ(ranges[1].range.begin, text.find("Two"));
}

// White space is meant in the Unicode sense: no-break space, line separator and ideographic space
// collapse as well.
TEST(TextToolsTests, CollapseWhitespace) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"   leading\nand\tinner  spaces ", "leading and inner spaces"},
        {"", ""},
        {" \n\t\u00A0\u2028 ", ""},
        {"a\u3000b", "a b"},
        {"one", "one"},
        {"bad\xff byte", "bad\uFFFD byte"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TextTools::collapseWhitespace(text), expected) << text;
}

// Only the first character changes, and it takes the full upper-case mapping, so "ß" grows into
// "SS". A digit is left alone, and an accent stays on its letter.
TEST(TextToolsTests, CapitalizedFirst) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ßx", "SSx"},  {"", ""},           {"hello World", "Hello World"}, {"élan", "Élan"}, {"e\u0301x", "E\u0301x"},
        {"1st", "1st"}, {"ǆemal", "Ǆemal"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TextTools::capitalizedFirst(text), expected) << text;
}

// The sizes are exact, so adding or removing a word means changing the number here. "don't" is
// stored with a straight apostrophe, the form that words() produces.
TEST(TextToolsTests, WordSets) {
    EXPECT_EQ(TextTools::stopwords().size(), 233u);
    EXPECT_EQ(TextTools::fillers().size(), 39u);
    EXPECT_EQ(TextTools::stopwords().count("don't"), 1u);
    EXPECT_EQ(TextTools::fillers().count("everyone"), 1u);
}

// Outside input of any shape gives a sensible answer, quickly.
TEST(TextToolsTests, AwkwardInput) {
    // The stray bytes count as separators: the lone \xc3 does not become a word, and the cut-off
    // sequence at the end does not cling to "now".
    const std::string illFormed = "ship\xff\xfe it \xc3 now\xe2\x80";
    EXPECT_EQ(TextTools::words(illFormed), (Strings{"ship", "it", "now"}));
    EXPECT_EQ(TextTools::terms(illFormed), (Strings{"ship"}));
    EXPECT_FALSE(TextTools::sentences(illFormed).empty());
    EXPECT_EQ(TextTools::capitalizedFirst("\xff"
                                          "abc"),
              "\uFFFD"
              "abc");

    std::string megabyte;
    std::size_t repeats = 0;
    // Each repeat holds eight words and ends in a space. That gives the expected word count below,
    // and the single trailing space explains why collapsing shortens the text by exactly one byte.
    for (; megabyte.size() < 1'000'000; ++repeats) megabyte += "we should finalize the budget review before friday ";
    EXPECT_EQ(TextTools::words(megabyte).size(), repeats * 8);
    EXPECT_EQ(TextTools::sentences(megabyte).size(), 1u);
    EXPECT_FALSE(TextTools::isFiller(megabyte));
    EXPECT_EQ(TextTools::collapseWhitespace(megabyte).size(), megabyte.size() - 1);
}

}  // namespace
}  // namespace quorvel
