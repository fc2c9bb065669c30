/*
 * Declares an embedder that mixes the vector of another embedder with a hashed one.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel {

// A semantic vector followed by a weighted lexical one, normalized together.
class BlendedEmbedder : public TextEmbedder {
public:
    BlendedEmbedder(std::shared_ptr<const TextEmbedder> semantic, HashingEmbedder lexical, float lexicalWeight)
        : semantic(std::move(semantic)), lexical(lexical), lexicalWeight(lexicalWeight) {}

    std::string identifier() const override;
    std::vector<float> embed(std::string_view text) const override;

    // Must not be null, as both methods call through it.
    std::shared_ptr<const TextEmbedder> semantic;
    HashingEmbedder lexical;
    // Part of identifier(), so after a change SearchEngine::reindexIfNeeded embeds every ready
    // meeting again.
    float lexicalWeight;
};

}  // namespace quorvel
