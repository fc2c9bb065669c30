#pragma once

#include <memory>

#include "Platform/language/Lexicon.hpp"
#include "Platform/language/NameTagger.hpp"
#include "Platform/language/SentenceTokenizer.hpp"

namespace quorvel::platform {

// Capitalised given names are personal names. A given name that is also an ordinary word
// ("Will", "Bob", "Mark") needs the context to say so: it stands inside a sentence, is
// addressed ("Will, can you"), owns something ("Bob's") or reports speech ("Bob said").
// Capitalised words right after a name are taken as its surnames.
class LexiconNameTagger final : public NameTagger {
public:
    // `sentences` finds the sentence starts and must outlive the tagger.
    LexiconNameTagger(std::shared_ptr<const Lexicon> lexicon, const SentenceTokenizer& sentences);

    std::vector<NameToken> nameTokens(std::string_view text) const override;

private:
    std::shared_ptr<const Lexicon> lexicon_;
    const SentenceTokenizer& sentences_;
};

}  // namespace quorvel::platform
