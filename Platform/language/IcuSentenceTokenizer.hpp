#pragma once

#include <unicode/uversion.h>

#include <memory>

#include "Platform/language/SentenceTokenizer.hpp"

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace quorvel::platform {

// ICU's sentence rules for English with abbreviation suppressions, walking the UTF-8 text in
// place so the boundaries are byte offsets. Each call works on its own clone of the iterator.
class IcuSentenceTokenizer final : public SentenceTokenizer {
public:
    IcuSentenceTokenizer();
    ~IcuSentenceTokenizer() override;

    std::vector<TextRange> sentenceRanges(std::string_view text) const override;

private:
    std::unique_ptr<icu::BreakIterator> prototype_;  // null when ICU has no sentence rules
};

}  // namespace quorvel::platform
