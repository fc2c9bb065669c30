#pragma once

#include <string_view>
#include <vector>

#include "Platform/language/TextRange.hpp"

namespace quorvel::platform {

// Splits a text into sentences. The ranges are in text order, do not overlap and keep the
// whitespace that follows each sentence; callers trim. Never fails: text without sentences
// gives no ranges. Implementations are safe to call from several threads at once.
class SentenceTokenizer {
public:
    virtual ~SentenceTokenizer() = default;
    virtual std::vector<TextRange> sentenceRanges(std::string_view text) const = 0;

    // English rules with the usual abbreviations ("Mr.", "Dr.", "e.g.") kept inside sentences.
    static const SentenceTokenizer& standard();
};

}  // namespace quorvel::platform
