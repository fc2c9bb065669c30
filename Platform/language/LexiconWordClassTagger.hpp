#pragma once

#include <memory>

#include "Platform/language/Lexicon.hpp"
#include "Platform/language/WordClassTagger.hpp"

namespace quorvel::platform {

// Word classes from WordNet, resolved by the neighbouring words: a verb after a modal, "to" or
// a subject pronoun; a noun or adjective after a determiner; the commonest class otherwise.
// Closed-class words (spoken fillers and number words among them) come from a fixed list; words
// WordNet lacks are nouns, or adverbs in "-ly".
class LexiconWordClassTagger final : public WordClassTagger {
public:
    explicit LexiconWordClassTagger(std::shared_ptr<const Lexicon> lexicon);

    std::vector<WordClassToken> wordClassTokens(std::string_view text) const override;

private:
    std::shared_ptr<const Lexicon> lexicon_;
};

}  // namespace quorvel::platform
