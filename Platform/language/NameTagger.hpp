#pragma once

#include <string_view>
#include <vector>

#include "Platform/language/TextRange.hpp"

namespace quorvel::platform {

struct NameToken {
    TextRange range;
    bool isPersonalName = false;

    bool operator==(const NameToken&) const = default;
};

// Tags the word tokens of a text as personal names or not. Punctuation and whitespace are
// left out; the possessive "'s" of a name is a token of its own; a given name followed by capitalised
// surnames ("Sarah Chen") is one token. Never fails; safe for concurrent callers.
class NameTagger {
public:
    virtual ~NameTagger() = default;
    virtual std::vector<NameToken> nameTokens(std::string_view text) const = 0;

    // Given names from the installed word lists, with the context rules of English text.
    static const NameTagger& standard();
};

}  // namespace quorvel::platform
