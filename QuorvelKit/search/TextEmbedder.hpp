#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Turns texts into fixed-length vectors of unit length, or zeros when there is nothing to embed.
// Implementations may be called from several threads at once and never fail.
class TextEmbedder {
public:
    virtual ~TextEmbedder() = default;
    // Names the embedder with every setting that changes its vectors: equal identifiers mean
    // comparable vectors.
    virtual std::string identifier() const = 0;
    virtual std::vector<float> embed(std::string_view text) const = 0;
};

}  // namespace quorvel
