#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/language/TextRange.hpp"

namespace quorvel::TextTools {

// The one definition of a word for every keyword-based component: case-folded runs of letters
// and numbers (Unicode::caseFolded), with inner apostrophes kept as "'" ("Don’t" gives "don't", "3.5"
// gives "3", "5", "Işık" and "ışık" both give "işik").
std::vector<std::string> words(std::string_view text);
// Words that are neither stop words nor one character long, stemmed; order and repeats kept.
std::vector<std::string> terms(std::string_view text);
// A light suffix stemmer (plural, -ed/-ing and final -y forms only) of the case-folded word.
std::string stem(std::string_view word);

// Trimmed sentences; a text with no sentence boundary is its own single sentence.
std::vector<std::string> sentences(std::string_view text);

struct SentenceRange {
    std::string sentence;       // trimmed
    platform::TextRange range;  // the untrimmed sentence in the given text, in bytes
    bool operator==(const SentenceRange&) const = default;
};
// Sentences with where they lie in `text`; no whole-text fallback.
std::vector<SentenceRange> sentenceRanges(std::string_view text);

// True when the text carries fewer than two words that are neither fillers nor stop words.
bool isFiller(std::string_view text);
// Runs of white space become one space, none at either end.
std::string collapseWhitespace(std::string_view text);
// The first character upper-cased ("ßx" gives "SSx"), the rest unchanged.
std::string capitalizedFirst(std::string_view text);

// Case-folded words with ASCII apostrophes, the form `words` produces.
const std::unordered_set<std::string>& stopwords();
const std::unordered_set<std::string>& fillers();

}  // namespace quorvel::TextTools
