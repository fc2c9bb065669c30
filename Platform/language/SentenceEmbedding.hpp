#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// A model that maps a sentence to a fixed-length vector. Callers serialize their own use of
// one instance; implementations need not be thread-safe.
class SentenceEmbedding {
public:
    virtual ~SentenceEmbedding() = default;
    virtual std::int64_t dimension() const = 0;
    virtual std::int64_t revision() const = 0;
    // None when the model cannot embed this text.
    virtual std::optional<std::vector<double>> vector(std::string_view text) const = 0;
};

// Hands out the sentence embedding for a language, named by its code ("en").
class SentenceEmbeddingProvider {
public:
    virtual ~SentenceEmbeddingProvider() = default;
    // Null when there is no sentence embedding for the language.
    virtual std::shared_ptr<SentenceEmbedding> sentenceEmbedding(std::string_view languageCode) const = 0;

    // The provider to use while no embedding model is installed: it has none for any language.
    static const SentenceEmbeddingProvider& unavailable();
};

}  // namespace quorvel::platform
