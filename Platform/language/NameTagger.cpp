/*
 * Supplies the shared default name tagger, built from the lexicon and sentence tokenizer on first
 * use.
 */
#include "Platform/language/NameTagger.hpp"

#include "Platform/language/LexiconNameTagger.hpp"

namespace quorvel::platform {

const NameTagger& NameTagger::standard() {
    static const LexiconNameTagger tagger(Lexicon::installed(), SentenceTokenizer::standard());
    return tagger;
}

}  // namespace quorvel::platform
