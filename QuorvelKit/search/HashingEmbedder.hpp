#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel {

// Signed feature hashing of a text's terms and adjacent term pairs; needs no model.
class HashingEmbedder : public TextEmbedder {
public:
    explicit HashingEmbedder(std::int64_t dimension) : dimension(dimension) {}

    // FNV-1a, 64 bits, over the UTF-8 bytes: the same on every run and machine.
    static std::uint64_t stableHash(std::string_view text);

    std::string identifier() const override;
    std::vector<float> embed(std::string_view text) const override;

    std::int64_t dimension;
};

}  // namespace quorvel
