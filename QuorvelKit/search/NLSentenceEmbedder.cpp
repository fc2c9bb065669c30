/*
 * Wraps the platform's sentence embedding: a text is trimmed, cut to the longest allowed length,
 * embedded under the lock and normalized as floats. Where there is nothing to embed or no result,
 * the answer is a zero vector of the full dimension, so callers need no special case.
 */
#include "QuorvelKit/search/NLSentenceEmbedder.hpp"

#include <optional>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {

std::shared_ptr<NLSentenceEmbedder> NLSentenceEmbedder::make(const platform::SentenceEmbeddingProvider& provider,
                                                             std::string_view languageCode) {
    auto embedding = provider.sentenceEmbedding(languageCode);
    if (!embedding) {
        return nullptr;
    }
    return std::make_shared<NLSentenceEmbedder>(std::move(embedding), languageCode);
}

// The embedding must not be null. identifier_ reads embedding_ after the move, which works because
// embedding_ is declared first and so initialized first.
NLSentenceEmbedder::NLSentenceEmbedder(std::shared_ptr<platform::SentenceEmbedding> embedding,
                                       std::string_view languageCode)
    : embedding_(std::move(embedding)),
      identifier_("nl-sentence-" + std::string(languageCode) + "-r" + std::to_string(embedding_->revision()) + "-d" +
                  std::to_string(embedding_->dimension())) {}

std::vector<float> NLSentenceEmbedder::embed(std::string_view text) const {
    const auto dimension = static_cast<std::size_t>(embedding_->dimension());
    const std::string_view trimmed = Unicode::trimmed(text);
    if (trimmed.empty()) {
        return std::vector<float>(dimension, 0.0f);
    }
    std::optional<std::vector<double>> vector;
    {
        std::lock_guard guard(lock_);
        std::string_view cut = trimmed;
        const auto boundaries = Unicode::characterBoundaries(trimmed);
        // The boundaries hold the start of each character plus the end of the text, so 2000
        // characters give 2001 entries and pass whole; 2001 characters give 2002 and are cut at
        // entry 2000, never inside a character.
        if (boundaries.size() > maximumCharacters + 1) {
            cut = trimmed.substr(0, boundaries[maximumCharacters]);
        }
        vector = embedding_->vector(cut);
    }
    if (!vector) {
        return std::vector<float>(dimension, 0.0f);
    }
    std::vector<float> single(vector->begin(), vector->end());
    return VectorMath::normalized(single);
}

}  // namespace quorvel
