#pragma once

#include <memory>

#include "Platform/language/SentenceEmbedding.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel::EmbedderFactory {

// The English sentence embedding blended with 256-dimension hashing when the provider has one,
// else hashing alone with 512 dimensions.
std::shared_ptr<const TextEmbedder> make(
    const platform::SentenceEmbeddingProvider& provider = platform::SentenceEmbeddingProvider::unavailable());

}  // namespace quorvel::EmbedderFactory
