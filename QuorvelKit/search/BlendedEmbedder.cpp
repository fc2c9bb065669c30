/*
 * Embeds a text by placing the lexical vector, scaled by lexicalWeight, after the semantic one and
 * normalizing the result, and names both halves and the weight in one identifier.
 */
#include "QuorvelKit/search/BlendedEmbedder.hpp"

#include <array>
#include <charconv>

#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {

std::string BlendedEmbedder::identifier() const {
    // Shortest text that reads back as the same float.
    std::array<char, 32> weight{};
    const auto written = std::to_chars(weight.data(), weight.data() + weight.size(), lexicalWeight);
    return "blend(" + semantic->identifier() + "," + lexical.identifier() + "," +
           std::string(weight.data(), written.ptr) + ")";
}

std::vector<float> BlendedEmbedder::embed(std::string_view text) const {
    std::vector<float> blended = semantic->embed(text);
    const std::vector<float> lexicalPart = lexical.embed(text);
    blended.reserve(blended.size() + lexicalPart.size());
    // The semantic values stay as they are, so lexicalWeight alone sets the balance before
    // normalizing: at 0.5 a lexical value of 0.8 is appended as 0.4.
    for (const float x : lexicalPart) {
        blended.push_back(x * lexicalWeight);
    }
    return VectorMath::normalized(blended);
}

}  // namespace quorvel
