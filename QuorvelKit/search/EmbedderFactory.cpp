/*
 * Picks the embedder by what the provider offers. The two outcomes have different identifiers, so
 * a library indexed with one is embedded again under the other.
 */
#include "QuorvelKit/search/EmbedderFactory.hpp"

#include "QuorvelKit/search/BlendedEmbedder.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/NLSentenceEmbedder.hpp"

namespace quorvel::EmbedderFactory {

std::shared_ptr<const TextEmbedder> make(const platform::SentenceEmbeddingProvider& provider) {
    // Null here means that the provider has no English embedding.
    if (auto sentence = NLSentenceEmbedder::make(provider, "en")) {
        return std::make_shared<BlendedEmbedder>(std::move(sentence), HashingEmbedder(256), 0.5f);
    }
    return std::make_shared<HashingEmbedder>(512);
}

}  // namespace quorvel::EmbedderFactory
