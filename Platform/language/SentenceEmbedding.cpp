/*
 * Supplies a provider that answers null for every language code, as one shared instance built on
 * first use; callers must handle the null.
 */
#include "Platform/language/SentenceEmbedding.hpp"

namespace quorvel::platform {
namespace {

class UnavailableSentenceEmbeddingProvider final : public SentenceEmbeddingProvider {
public:
    std::shared_ptr<SentenceEmbedding> sentenceEmbedding(std::string_view) const override { return nullptr; }
};

}  // namespace

const SentenceEmbeddingProvider& SentenceEmbeddingProvider::unavailable() {
    static const UnavailableSentenceEmbeddingProvider provider;
    return provider;
}

}  // namespace quorvel::platform
