/*
 * Supplies the shared default tagger and the look-up by offset, which tags the whole text again on
 * each call.
 */
#include "Platform/language/WordClassTagger.hpp"

#include "Platform/language/LexiconWordClassTagger.hpp"

namespace quorvel::platform {

std::optional<WordClass> WordClassTagger::wordClassAt(std::string_view text, std::size_t offset) const {
    for (const WordClassToken& token : wordClassTokens(text)) {
        if (token.range.begin == offset) return token.wordClass;
        // Relies on tokens in text order; an offset inside a word matches no start.
        if (token.range.begin > offset) break;
    }
    return std::nullopt;
}

const WordClassTagger& WordClassTagger::standard() {
    static const LexiconWordClassTagger tagger(Lexicon::installed());
    return tagger;
}

}  // namespace quorvel::platform
