/*
 * Turns a text into a fixed-length vector without a model: each term and each pair of neighbouring
 * terms is hashed to a slot and a sign, and the sums are normalized.
 */
#include "QuorvelKit/search/HashingEmbedder.hpp"

#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {

std::uint64_t HashingEmbedder::stableHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed and give
        // another hash there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string HashingEmbedder::identifier() const { return "hash-" + std::to_string(dimension) + "-v1"; }

std::vector<float> HashingEmbedder::embed(std::string_view text) const {
    // A dimension of 0 or less would break the vector's size and the modulo below.
    if (dimension < 1) {
        return {};
    }
    std::vector<float> vector(static_cast<std::size_t>(dimension), 0.0f);
    const auto add = [&](std::string_view feature, float weight) {
        // One hash serves twice: its remainder picks the slot, its top bit the sign, so features
        // that collide in a slot can cancel as well as add up.
        const std::uint64_t hash = stableHash(feature);
        const auto slot = static_cast<std::size_t>(hash % static_cast<std::uint64_t>(dimension));
        vector[slot] += (hash >> 63) == 0 ? weight : -weight;
    };
    const std::vector<std::string> terms = TextTools::terms(text);
    for (const auto& term : terms) {
        add(term, 1.0f);
    }
    // Terms a, b, c add a_b and b_c at half weight; fewer than two terms add no pair.
    for (std::size_t i = 1; i < terms.size(); ++i) {
        add(terms[i - 1] + "_" + terms[i], 0.5f);
    }
    return VectorMath::normalized(vector);
}

}  // namespace quorvel
