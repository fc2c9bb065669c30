#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/language/TextRange.hpp"

namespace quorvel::platform {

// One non-whitespace token of a text: a word (letters, digits and marks, with apostrophes and
// hyphens inside) or a single punctuation mark or symbol. Bytes that are not valid UTF-8 count
// as punctuation, one byte each.
struct ScannedToken {
    TextRange range;
    bool isWord = false;
    bool followsLineBreak = false;  // a newline lies between this token and the previous one

    bool operator==(const ScannedToken&) const = default;
};

namespace TokenScanner {

std::vector<ScannedToken> scan(std::string_view text);

// Lower-cased form of a word, with the dotted and dotless i's as one letter (DottedI) and curly apostrophes
// made straight, so lexicon look-ups match.
std::string lookupForm(std::string_view word);
// An upper-case first letter with lower case after it: "Sarah", "McKay"; not "I", "API" or "WILL".
bool isCapitalised(std::string_view word);

}  // namespace TokenScanner

}  // namespace quorvel::platform
