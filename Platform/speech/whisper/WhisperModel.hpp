#pragma once

#include <ATen/ATen.h>

#include <filesystem>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "Platform/speech/SafeTensors.hpp"

namespace quorvel::platform {

// The shape of a Whisper checkpoint, from its config.json.
struct WhisperConfig {
    int dModel = 0;
    int encoderLayers = 0;
    int decoderLayers = 0;
    int encoderHeads = 0;
    int decoderHeads = 0;
    int encoderFfn = 0;
    int decoderFfn = 0;
    int melBins = 0;
    int audioContext = 0;  // encoder positions: 1500 for 30 s
    int textContext = 0;   // decoder positions: 448
    int vocabSize = 0;

    bool operator==(const WhisperConfig&) const = default;
    // Throws ModelLoadError when a value is missing or out of range.
    static WhisperConfig load(const std::filesystem::path& file);
};

// A linear layer with its weight in fp16. Few rows (decoder steps, a window's tokens) go through the
// fused fp16 kernels; a whole window's rows through oneDNN, with the weight widened for that call.
struct WhisperLinear {
    at::Tensor weight;  // [out, in] fp16
    at::Tensor bias;    // [out] fp32, or undefined

    at::Tensor operator()(const at::Tensor& input) const;  // [n, in] -> [n, out]
    at::Tensor gelu(const at::Tensor& input) const;        // GELU of the above, in the same pass
    // [1500, in] -> [1500, out], or that added to `into`.
    at::Tensor onWindow(const at::Tensor& input, at::Tensor* into = nullptr) const;
};

// The query weights come scaled by 1/sqrt(head width), so scores need no scaling of their own.
struct WhisperAttention {
    WhisperLinear query, key, value, out;
};

struct WhisperNorm {
    at::Tensor weight, bias;
    at::Tensor operator()(const at::Tensor& input) const;
};

struct WhisperLayer {
    WhisperNorm selfNorm;
    WhisperAttention self;
    WhisperNorm crossNorm;  // decoder layers only
    WhisperAttention cross;
    WhisperNorm mlpNorm;
    WhisperLinear fc1, fc2;
};

// The weights of one Whisper checkpoint, read-only once loaded: any number of threads may run the
// encoder and their own decoders over one instance. Matrices are held in fp16 (wider tensors are
// narrowed), the small vectors and convolutions in fp32.
class WhisperModel {
public:
    WhisperModel(const SafeTensors& tensors, WhisperConfig config, std::vector<std::pair<int, int>> alignmentHeads);

    // Log-mel features [melBins, 3000] of one 30-s window to the audio states [1500, dModel]. Throws
    // RecognitionCancelled between layers once `stop` is requested (the accurate model's encoder
    // takes seconds).
    at::Tensor encode(const at::Tensor& features, std::stop_token stop = {}) const;

    const WhisperConfig& config() const { return config_; }
    // The most memory encoding a window, or a long window's alignment pass, holds at once beside the
    // decoders, in bytes, from the shapes: activations and widened weights.
    std::size_t passMemory() const;
    // What one window's decoder holds from its encoding to its end, in bytes, from the shapes: its
    // caches and a step's logits. Transcribing a window holds nothing else of size between passes.
    std::size_t windowMemory() const;
    // (decoder layer, head) pairs whose cross-attention follows the audio in time.
    const std::vector<std::pair<int, int>>& alignmentHeads() const { return alignmentHeads_; }

private:
    friend class WhisperDecoder;

    WhisperConfig config_;
    std::vector<std::pair<int, int>> alignmentHeads_;
    at::Tensor conv1Weight_, conv1Bias_, conv2Weight_, conv2Bias_, audioPositions_;
    std::vector<WhisperLayer> encoderLayers_;
    WhisperNorm encoderNorm_;
    WhisperLinear tokenEmbedding_;  // [vocabSize, dModel]: looked up for input, applied for logits
    at::Tensor textPositions_;
    std::vector<WhisperLayer> decoderLayers_;
    WhisperNorm decoderNorm_;
};

// The decoder of one audio window with its key and value caches, held in fp16, the keys as columns
// (a position's key down a column) so that scoring a query sums along rows. Not shared between
// threads.
class WhisperDecoder {
public:
    WhisperDecoder(const WhisperModel& model, const at::Tensor& audio);

    // Forgets the tokens fed so far; the audio stays.
    void reset() { position_ = 0; }
    int position() const { return position_; }
    // Feeds `tokens` at the next positions in one pass, as that many steps would, and returns the
    // logits [tokens, vocabSize] for the position after each. With `alignmentScores`, also gives
    // the scaled cross-attention scores of the alignment heads [heads, tokens, audioContext] before
    // their softmax.
    // Logits are computed only for the positions from `logitsFrom` on: the rows [tokens - logitsFrom,
    // vocabSize], each as it would be with all of them.
    at::Tensor feed(std::span<const int> tokens, at::Tensor* alignmentScores = nullptr, int logitsFrom = 0);
    // As feed(), but gives the final states [tokens - logitsFrom, dModel] that logits() turns into
    // the logits, so that a long feed's logits can be taken a few rows at a time: a row of them is as
    // wide as the vocabulary.
    at::Tensor feedStates(std::span<const int> tokens, at::Tensor* alignmentScores = nullptr, int logitsFrom = 0);
    // Logits [rows, vocabSize] of final states [rows, dModel], each row as it would be with any others.
    at::Tensor logits(const at::Tensor& states) const;
    // The most rows of logits a caller of feedStates() holds at once, as a window's memory counts them.
    static constexpr int64_t logitRowsAtOnce = 16;
    // Feeds one token: logits [vocabSize], scores [heads, audioContext].
    at::Tensor step(int token, at::Tensor* alignmentScores = nullptr);
    // Feeds tokens[i] to decoders[i], all of one model, in one pass that reads the weights once for
    // all of them: logits [decoders, vocabSize], row i exactly what decoders[i]->step(tokens[i])
    // would give. Throws, changing no decoder, when one of them could not take its token.
    static at::Tensor stepTogether(std::span<WhisperDecoder* const> decoders, std::span<const int> tokens);

private:
    struct Feed {
        WhisperDecoder* decoder;
        std::span<const int> tokens;
    };
    // The decoder layers over the rows of every feed at once, the attention each feed's own, to the
    // final states from row `logitsFrom` on.
    static at::Tensor run(std::span<const Feed> feeds, at::Tensor* alignmentScores, int logitsFrom);

    const WhisperModel& model_;
    int position_ = 0;
    // Keys as columns [dModel, positions]; values by head [heads, positions, dModel / heads].
    std::vector<at::Tensor> crossKeys_, crossValues_;  // audioContext positions
    std::vector<at::Tensor> selfKeys_, selfValues_;    // textContext positions
};

}  // namespace quorvel::platform
