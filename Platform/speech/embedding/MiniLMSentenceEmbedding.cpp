/*
 * Turns text into unit-length sentence vectors with a BERT encoder run on ATen tensors. Loading
 * reads the tokenizer and then the weights, taking the width, layer count and inner sizes from the
 * tensors themselves. A text becomes token ids, the ids pass through the encoder layers, and the
 * mean of the final token states is scaled to length one. Once loaded, the model is only read,
 * through const methods. The provider at the end loads it on demand under a mutex and hands the
 * same instance to its callers.
 */
#include "Platform/speech/embedding/MiniLMSentenceEmbedding.hpp"

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/SafeTensors.hpp"
#include "Platform/speech/SharedCompute.hpp"
#include "Platform/speech/SharedLinear.hpp"

#include <cmath>
#include <iostream>

namespace quorvel::platform {
namespace {

constexpr std::int64_t attentionHeads = 12;
constexpr double normEpsilon = 1e-12;

}  // namespace

// The error_code overload makes a missing or unreachable path count as false instead of throwing.
// Only presence is tested; the contents are not looked at until load.
bool MiniLMSentenceEmbedding::hasModelFiles(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "model.safetensors", error) &&
           std::filesystem::is_regular_file(folder / "tokenizer.json", error);
}

std::shared_ptr<MiniLMSentenceEmbedding> MiniLMSentenceEmbedding::load(const std::filesystem::path& folder) {
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<MiniLMSentenceEmbedding> model(
        new MiniLMSentenceEmbedding(WordPieceTokenizer::load(folder / "tokenizer.json")));
    const SafeTensors weights = SafeTensors::load(folder / "model.safetensors");
    // Saved from BertModel the names are bare; from a task model they carry "bert.".
    const std::string prefix = weights.contains("bert.embeddings.word_embeddings.weight") ? "bert." : "";
    // Fetches a tensor by its unprefixed name with the shape it is expected to have, and turns it
    // into contiguous fp32 whatever type it was saved in.
    auto tensor = [&](const std::string& name, at::IntArrayRef shape) {
        return weights.tensor(prefix + name, shape).to(at::kFloat).contiguous();
    };
    const at::Tensor& words = weights.tensor(prefix + "embeddings.word_embeddings.weight");
    // The width must split evenly into the heads: 384 gives heads of 32, while 400 would be
    // refused. Token ids serve as row numbers in this table, so it needs at least as many rows as
    // the vocabulary has entries.
    if (words.dim() != 2 || words.size(1) % attentionHeads != 0 ||
        static_cast<std::size_t>(words.size(0)) < model->tokenizer_.vocabularySize()) {
        throw ModelLoadError("The model file model.safetensors does not match the sentence embedding network.");
    }
    const std::int64_t hidden = words.size(1);
    model->hidden_ = hidden;
    model->words_ = words.to(at::kFloat).contiguous();
    const at::Tensor& positions = weights.tensor(prefix + "embeddings.position_embeddings.weight");
    model->positions_ = tensor("embeddings.position_embeddings.weight", {positions.size(0), hidden});
    // encode takes one position row per token and embed allows up to maxTokens of them, so with a
    // shorter table narrow would fail on long texts.
    if (positions.size(0) < static_cast<std::int64_t>(maxTokens)) {
        throw ModelLoadError("The model file model.safetensors has too few positions for its sentences.");
    }
    model->tokenTypes_ = tensor("embeddings.token_type_embeddings.weight",
                                {weights.tensor(prefix + "embeddings.token_type_embeddings.weight").size(0), hidden});
    model->norm_ = tensor("embeddings.LayerNorm.weight", {hidden});
    model->normBias_ = tensor("embeddings.LayerNorm.bias", {hidden});
    // The number of layers is found by probing: numbering starts at 0 and the first index without
    // a query weight ends the loop.
    for (int i = 0; weights.contains(prefix + "encoder.layer." + std::to_string(i) + ".attention.self.query.weight");
         ++i) {
        const std::string layer = "encoder.layer." + std::to_string(i) + ".";
        // The feed-forward width is read from the weight itself; the bias and the output weight
        // below are then asked for with the same size.
        const std::int64_t inner = weights.tensor(prefix + layer + "intermediate.dense.weight").size(0);
        Layer l;
        l.query = tensor(layer + "attention.self.query.weight", {hidden, hidden});
        l.queryBias = tensor(layer + "attention.self.query.bias", {hidden});
        l.key = tensor(layer + "attention.self.key.weight", {hidden, hidden});
        l.keyBias = tensor(layer + "attention.self.key.bias", {hidden});
        l.value = tensor(layer + "attention.self.value.weight", {hidden, hidden});
        l.valueBias = tensor(layer + "attention.self.value.bias", {hidden});
        l.attentionOut = tensor(layer + "attention.output.dense.weight", {hidden, hidden});
        l.attentionOutBias = tensor(layer + "attention.output.dense.bias", {hidden});
        l.attentionNorm = tensor(layer + "attention.output.LayerNorm.weight", {hidden});
        l.attentionNormBias = tensor(layer + "attention.output.LayerNorm.bias", {hidden});
        l.intermediate = tensor(layer + "intermediate.dense.weight", {inner, hidden});
        l.intermediateBias = tensor(layer + "intermediate.dense.bias", {inner});
        l.output = tensor(layer + "output.dense.weight", {hidden, inner});
        l.outputBias = tensor(layer + "output.dense.bias", {hidden});
        l.outputNorm = tensor(layer + "output.LayerNorm.weight", {hidden});
        l.outputNormBias = tensor(layer + "output.LayerNorm.bias", {hidden});
        model->layers_.push_back(std::move(l));
    }
    if (model->layers_.empty()) throw ModelLoadError("The model file model.safetensors has no encoder layers.");
    return model;
}

// Applies no attention mask, so each token attends to all tokens of its row and padding would
// change the result. The length must not exceed the position table.
at::Tensor MiniLMSentenceEmbedding::encode(const at::Tensor& ids) const {
    at::NoGradGuard noGrad;
    const std::int64_t batch = ids.size(0), length = ids.size(1), headSize = hidden_ / attentionHeads;
    // A text is treated as a single segment, so row 0 of the token types is added to all tokens.
    at::Tensor x = at::embedding(words_, ids) + positions_.narrow(0, 0, length).unsqueeze(0) + tokenTypes_[0];
    x = at::layer_norm(x, {hidden_}, norm_, normBias_, normEpsilon);
    // Moves the heads ahead of the tokens, giving (batch, heads, length, headSize), so that matmul
    // compares tokens with tokens inside each head.
    auto heads = [&](const at::Tensor& t) { return t.view({batch, length, attentionHeads, headSize}).transpose(1, 2); };
    for (const Layer& l : layers_) {
        const at::Tensor q = heads(sharedLinear(x, l.query, l.queryBias));
        const at::Tensor k = heads(sharedLinear(x, l.key, l.keyBias));
        const at::Tensor v = heads(sharedLinear(x, l.value, l.valueBias));
        // Dividing by the root of the head size keeps wide heads from saturating the softmax; for
        // 32 values the divisor is about 5.66.
        const at::Tensor scores = at::matmul(q, k.transpose(-1, -2)) / std::sqrt(static_cast<double>(headSize));
        // The transpose leaves the values out of memory order, so this takes reshape, which may
        // copy, where view would throw.
        const at::Tensor context =
            at::matmul(at::softmax(scores, -1), v).transpose(1, 2).reshape({batch, length, hidden_});
        // The norm follows the residual sum, as in BERT; the trained weights fit no other order.
        x = at::layer_norm(sharedLinear(context, l.attentionOut, l.attentionOutBias) + x, {hidden_}, l.attentionNorm,
                           l.attentionNormBias, normEpsilon);
        const at::Tensor inner = at::gelu(sharedLinear(x, l.intermediate, l.intermediateBias));
        x = at::layer_norm(sharedLinear(inner, l.output, l.outputBias) + x, {hidden_}, l.outputNorm, l.outputNormBias,
                           normEpsilon);
    }
    // Mean over the tokens, then unit length.
    const at::Tensor mean = x.mean(1);
    // The clamp keeps an all-zero mean from being divided by zero.
    return mean / mean.norm(2, 1, true).clamp_min(1e-12);
}

at::Tensor MiniLMSentenceEmbedding::embed(const std::vector<std::string>& texts) const {
    // On a pool of this thread's thread count: one text per thread, unpadded, for no work on padding and
    // no hand-offs inside each layer; a text alone has its products shared among the threads.
    const SharedCompute shared;
    // Each slot is written by the one task that owns its index, so no lock is needed and the rows
    // keep the order of the texts.
    std::vector<at::Tensor> outputs(texts.size());
    ComputePool::share(static_cast<std::int64_t>(texts.size()), 1, [&](std::int64_t begin, std::int64_t end) {
        // Gradient mode is thread-local, so the guard has to be set inside the task to hold on a
        // pool thread.
        const at::NoGradGuard noGrad;
        for (std::int64_t i = begin; i < end; ++i) {
            const std::vector<std::int64_t> tokens = tokenizer_.encode(texts[static_cast<std::size_t>(i)], maxTokens);
            const at::Tensor ids = at::tensor(tokens, at::kLong).unsqueeze(0);
            outputs[static_cast<std::size_t>(i)] = encode(ids);
        }
    });
    // cat refuses an empty list, so no texts give a tensor of zero rows instead.
    return outputs.empty() ? at::empty({0, hidden_}) : at::cat(outputs);
}

std::optional<std::vector<double>> MiniLMSentenceEmbedding::vector(std::string_view text) const {
    // data_ptr<double> needs a tensor of doubles, and reading it as one run needs it contiguous.
    const at::Tensor embedding = embed({std::string(text)})[0].to(at::kDouble).contiguous();
    return std::vector<double>(embedding.data_ptr<double>(), embedding.data_ptr<double>() + embedding.numel());
}

std::shared_ptr<SentenceEmbedding> MiniLMEmbeddingProvider::sentenceEmbedding(std::string_view languageCode) const {
    if (languageCode != "en") return nullptr;
    // Held through loading, so callers arriving together wait for one load instead of starting
    // their own.
    std::lock_guard lock(mutex_);
    // While the files are absent tried_ stays false, so a later call looks again and can pick them
    // up.
    if (!tried_ && MiniLMSentenceEmbedding::hasModelFiles(folder_)) {
        // Set before loading, so that a failed load is not repeated on later calls.
        tried_ = true;
        try {
            embedding_ = MiniLMSentenceEmbedding::load(folder_);
        } catch (const ModelLoadError& error) {
            // A damaged download leaves search on its hashing embedder rather than failing start-up.
            std::cerr << "Sentence embedding unavailable: " << error.what() << '\n';
            embedding_ = nullptr;
        }
    }
    return embedding_;
}

}  // namespace quorvel::platform
