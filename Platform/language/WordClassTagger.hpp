#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/language/TextRange.hpp"
#include "Platform/language/WordClass.hpp"

namespace quorvel::platform {

struct WordClassToken {
    TextRange range;
    std::optional<WordClass> wordClass;  // none: the tagger could not tell

    bool operator==(const WordClassToken&) const = default;
};

// Tags every token of a text (words and punctuation marks, whitespace left out) with its word
// class. Never fails; safe for concurrent callers.
class WordClassTagger {
public:
    virtual ~WordClassTagger() = default;
    virtual std::vector<WordClassToken> wordClassTokens(std::string_view text) const = 0;

    // The class of the token that starts at this byte offset; none when no token starts there.
    virtual std::optional<WordClass> wordClassAt(std::string_view text, std::size_t offset) const;
    bool isVerbAt(std::string_view text, std::size_t offset) const {
        return wordClassAt(text, offset) == WordClass::verb;
    }

    // WordNet's word classes with a small rule layer for English context.
    static const WordClassTagger& standard();
};

}  // namespace quorvel::platform
