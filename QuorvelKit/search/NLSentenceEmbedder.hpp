#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/language/SentenceEmbedding.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel {

// The platform's sentence embedding for one language. One object is shared by all who hold it;
// its lock serializes every use of the platform embedding.
// On Linux that embedding is all-MiniLM-L6-v2 (platform::MiniLMSentenceEmbedding) once downloaded.
class NLSentenceEmbedder : public TextEmbedder {
public:
    // Null when the provider has no sentence embedding for the language.
    static std::shared_ptr<NLSentenceEmbedder> make(const platform::SentenceEmbeddingProvider& provider,
                                                    std::string_view languageCode);

    NLSentenceEmbedder(std::shared_ptr<platform::SentenceEmbedding> embedding, std::string_view languageCode);
    NLSentenceEmbedder(const NLSentenceEmbedder&) = delete;
    NLSentenceEmbedder& operator=(const NLSentenceEmbedder&) = delete;

    std::string identifier() const override { return identifier_; }
    std::vector<float> embed(std::string_view text) const override;

    // Longest text handed to the platform, in user-perceived characters.
    static constexpr std::size_t maximumCharacters = 2000;

private:
    std::shared_ptr<platform::SentenceEmbedding> embedding_;
    mutable std::mutex lock_;
    std::string identifier_;
};

}  // namespace quorvel
