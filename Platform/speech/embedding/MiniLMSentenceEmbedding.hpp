#pragma once

#include "Platform/language/SentenceEmbedding.hpp"
#include "Platform/speech/embedding/WordPieceTokenizer.hpp"

#include <ATen/ATen.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::platform {

// The all-MiniLM-L6-v2 sentence embedding: a BERT encoder (model.safetensors) over WordPiece tokens
// (tokenizer.json), mean-pooled over the tokens and scaled to unit length.
class MiniLMSentenceEmbedding : public SentenceEmbedding {
public:
    // Bumped whenever a change here changes the vectors, so that stored vectors get re-made.
    static constexpr std::int64_t modelRevision = 1;
    static constexpr std::size_t maxTokens = 256;

    static bool hasModelFiles(const std::filesystem::path& folder);
    // Throws ModelLoadError when a file is missing, corrupt or not a BERT encoder.
    static std::shared_ptr<MiniLMSentenceEmbedding> load(const std::filesystem::path& folder);

    std::int64_t dimension() const override { return hidden_; }
    std::int64_t revision() const override { return modelRevision; }
    std::optional<std::vector<double>> vector(std::string_view text) const override;

    // Unit-length vectors of several texts at once: (texts, dimension).
    at::Tensor embed(const std::vector<std::string>& texts) const;
    const WordPieceTokenizer& tokenizer() const { return tokenizer_; }

private:
    struct Layer {
        at::Tensor query, queryBias, key, keyBias, value, valueBias;
        at::Tensor attentionOut, attentionOutBias, attentionNorm, attentionNormBias;
        at::Tensor intermediate, intermediateBias, output, outputBias, outputNorm, outputNormBias;
    };
    MiniLMSentenceEmbedding(WordPieceTokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
    at::Tensor encode(const at::Tensor& ids) const;  // (1, tokens) → (1, dimension)

    WordPieceTokenizer tokenizer_;
    std::int64_t hidden_ = 0;
    at::Tensor words_, positions_, tokenTypes_, norm_, normBias_;
    std::vector<Layer> layers_;
};

// Offers the MiniLM embedding for English once its files are in the folder; nothing otherwise.
class MiniLMEmbeddingProvider : public SentenceEmbeddingProvider {
public:
    explicit MiniLMEmbeddingProvider(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Loaded on first use and shared; a folder without usable files gives none.
    std::shared_ptr<SentenceEmbedding> sentenceEmbedding(std::string_view languageCode) const override;

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    mutable bool tried_ = false;
    mutable std::shared_ptr<SentenceEmbedding> embedding_;
};

}  // namespace quorvel::platform
