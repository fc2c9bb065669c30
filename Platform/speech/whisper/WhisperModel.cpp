#include "Platform/speech/whisper/WhisperModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/ModelJson.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/PackedWeight.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"

namespace quorvel::platform {
namespace {

constexpr double layerNormEpsilon = 1e-5;

constexpr int64_t mlpFeatures = 1280;  // the most of the MLP's hidden features computed at once

// The hidden features of one part of an MLP `ffn` wide: equal parts of at most mlpFeatures.
int64_t mlpPart(int64_t ffn) {
    const int64_t parts = (ffn + mlpFeatures - 1) / mlpFeatures;
    return (ffn + parts - 1) / parts;
}

at::Tensor widened(const at::Tensor& tensor) { return tensor.to(at::kFloat).contiguous(); }

// A window's rows are computed a block at a time, each block on one thread: the blocks are shared
// among the threads as they come free, and every sum is taken in the one order however many threads
// there are.
constexpr int64_t rowBlock = 128;

template <typename Body>
void forRowBlocks(int64_t rows, int64_t block, const Body& body) {
    ComputePool::share((rows + block - 1) / block, 1, [&](int64_t begin, int64_t end) {
        // oneDNN lays its sums out for the threads it may use, even when it runs on one.
        const TensorRuntime::ThreadCountScope one(1);
        for (int64_t b = begin; b < end; ++b) body(b * block, std::min(block, rows - b * block));
    });
}

// `tensor` [rows, …] as fp16 (or fp32), contiguous, converted in blocks of rows.
at::Tensor converted(const at::Tensor& tensor, at::ScalarType type) {
    auto result = at::empty(tensor.sizes(), tensor.options().dtype(type));
    forRowBlocks(tensor.size(0), std::max<int64_t>(1, tensor.size(0) / 64),
                 [&](int64_t row, int64_t rows) { result.narrow(0, row, rows).copy_(tensor.narrow(0, row, rows)); });
    return result;
}

// input [n, in] · weight [out, in]ᵀ + bias, a block of rows at a time; added to `into` when it is
// given, and returned otherwise.
at::Tensor blockLinear(const at::Tensor& input, const at::Tensor& weight, const at::Tensor& bias,
                       at::Tensor* into = nullptr) {
    auto output = into ? at::Tensor() : at::empty({input.size(0), weight.size(0)}, input.options());
    const PackedWeight packed(weight, rowBlock);
    forRowBlocks(input.size(0), rowBlock, [&](int64_t row, int64_t rows) {
        const auto product = packed(input.narrow(0, row, rows), bias);
        if (into) {
            into->narrow(0, row, rows).add_(product);
        } else {
            output.narrow(0, row, rows).copy_(product);
        }
    });
    return output;
}

// GELU of a convolution of width 3 over `padded` [frames + 2, in] (time by rows, a zero row at each
// end) with `weight` [out, in · 3] (inputs by kernel position), `stride` frames apart, plus `add`
// [positions, out] when it is defined: [positions, out]. Each block of positions is the product of
// its frames laid side by side, so the convolution shares its blocks as the projections do.
at::Tensor convolved(const at::Tensor& padded, const at::Tensor& weight, const at::Tensor& bias, int64_t stride,
                     int64_t positions, const at::Tensor& add) {
    auto output = at::empty({positions, weight.size(0)}, padded.options());
    const PackedWeight packed(weight, rowBlock);
    forRowBlocks(positions, rowBlock, [&](int64_t position, int64_t count) {
        const auto frames = padded.narrow(0, position * stride, (count - 1) * stride + 3).unfold(0, 3, stride);
        auto block = at::gelu(packed(frames.reshape({count, -1}), bias));
        if (add.defined()) block.add_(add.narrow(0, position, count));
        output.narrow(0, position, count).copy_(block);
    });
    return output;
}

WhisperLinear linear(const SafeTensors& tensors, const std::string& prefix, int64_t out, int64_t in, bool bias = true,
                     double scale = 1.0) {
    WhisperLinear layer;
    const auto& weight = tensors.tensor(prefix + ".weight", {out, in});
    // The scales are powers of two for the published widths, so scaling keeps the fp16 values exact.
    layer.weight = (scale == 1.0 ? weight : widened(weight) * scale).to(at::kHalf).contiguous();
    if (bias) layer.bias = widened(tensors.tensor(prefix + ".bias", {out})) * scale;
    return layer;
}

WhisperNorm norm(const SafeTensors& tensors, const std::string& prefix, int64_t size) {
    return {widened(tensors.tensor(prefix + ".weight", {size})), widened(tensors.tensor(prefix + ".bias", {size}))};
}

WhisperAttention attention(const SafeTensors& tensors, const std::string& prefix, int64_t size, int heads) {
    const double scale = 1.0 / std::sqrt(double(size / heads));
    return {linear(tensors, prefix + ".q_proj", size, size, true, scale),
            linear(tensors, prefix + ".k_proj", size, size, false), linear(tensors, prefix + ".v_proj", size, size),
            linear(tensors, prefix + ".out_proj", size, size)};
}

WhisperLayer layer(const SafeTensors& tensors, const std::string& prefix, int64_t size, int heads, int64_t ffn,
                   bool cross) {
    WhisperLayer result;
    result.selfNorm = norm(tensors, prefix + ".self_attn_layer_norm", size);
    result.self = attention(tensors, prefix + ".self_attn", size, heads);
    if (cross) {
        result.crossNorm = norm(tensors, prefix + ".encoder_attn_layer_norm", size);
        result.cross = attention(tensors, prefix + ".encoder_attn", size, heads);
    }
    result.mlpNorm = norm(tensors, prefix + ".final_layer_norm", size);
    result.fc1 = linear(tensors, prefix + ".fc1", ffn, size);
    result.fc2 = linear(tensors, prefix + ".fc2", size, ffn);
    return result;
}

// Full attention of `queries` [n, d] over `keys`/`values` [m, d], a head and a block of queries at a
// time, each block on one thread: its scores stay small, oneDNN's inner products beat batched BLAS on
// these shapes, and every sum is taken in the one order however many threads share the blocks (a
// product over all the positions at once would split its sums between the threads).
at::Tensor attend(const at::Tensor& queries, const at::Tensor& keys, const at::Tensor& values, int heads) {
    constexpr int64_t block = rowBlock;
    const auto n = queries.size(0), d = queries.size(1), width = d / heads, blocks = (n + block - 1) / block;
    const auto slice = [&](const at::Tensor& t, int64_t head) { return t.narrow(1, head * width, width); };
    // An inner product multiplies by its weight transposed: keys as they are, values transposed.
    std::vector<std::optional<PackedWeight>> headKeys(heads), headValues(heads);
    forRowBlocks(heads, 1, [&](int64_t head, int64_t) {
        headKeys[head].emplace(slice(keys, head), block);
        headValues[head].emplace(slice(values, head).t(), block);
    });
    auto result = at::empty({n, d}, queries.options());
    forRowBlocks(heads * blocks, 1, [&](int64_t task, int64_t) {
        const auto head = task / blocks, row = task % blocks * block, rows = std::min(block, n - row);
        auto scores = (*headKeys[head])(slice(queries, head).narrow(0, row, rows));
        PackedWeight::softmaxRows(scores);
        slice(result, head).narrow(0, row, rows).copy_((*headValues[head])(scores));
    });
    return result;
}

// Attention of several `queries` [n, d] over fp16 `keys` [d, m] (a column per position) and `values`
// by head [heads, m, width], a head on each thread over its widened keys and values, with `later`
// masking the positions each query may not see. `scores` receives the scores [n, m, heads] before
// their softmax.
at::Tensor attendRows(const at::Tensor& queries, const at::Tensor& keys, const at::Tensor& values, int heads,
                      const std::optional<at::Tensor>& later, at::Tensor& scores) {
    const auto n = queries.size(0), m = values.size(1), d = queries.size(1), width = d / heads;
    scores = at::empty({n, m, heads}, queries.options());
    auto result = at::empty({n, d}, queries.options());
    forRowBlocks(heads, 1, [&](int64_t head, int64_t) {
        auto headScores = queries.narrow(1, head * width, width).mm(keys.narrow(0, head * width, width).to(at::kFloat));
        if (later) headScores.masked_fill_(*later, -std::numeric_limits<float>::infinity());
        scores.select(2, head).copy_(headScores);
        result.narrow(1, head * width, width).copy_(at::softmax(headScores, 1).mm(values[head].to(at::kFloat)));
    });
    return result;
}

// [m, d] rows as values by head [heads, m, width].
at::Tensor byHead(const at::Tensor& rows, int heads) {
    return rows.view({rows.size(0), heads, rows.size(1) / heads}).transpose(0, 1);
}

}  // namespace

WhisperConfig WhisperConfig::load(const std::filesystem::path& file) {
    const auto fail = [&](const std::string& detail) {
        throw ModelLoadError("The model configuration " + file.string() + " is unusable: " + detail + ".");
    };
    const auto json = ModelJson::readObject(file, "The model configuration");
    const auto value = [&](const char* key, int fallback = -1) {
        const auto found = json.find(key);
        if (found == json.end() && fallback >= 0) return fallback;
        if (found == json.end() || !found->is_number_integer() || found->get<int64_t>() <= 0 ||
            found->get<int64_t>() > 1'000'000) {
            fail(std::string("it has no valid ") + key);
        }
        return found->get<int>();
    };
    WhisperConfig config;
    config.dModel = value("d_model");
    config.encoderLayers = value("encoder_layers");
    config.decoderLayers = value("decoder_layers");
    config.encoderHeads = value("encoder_attention_heads");
    config.decoderHeads = value("decoder_attention_heads");
    config.encoderFfn = value("encoder_ffn_dim");
    config.decoderFfn = value("decoder_ffn_dim");
    config.melBins = value("num_mel_bins");
    config.audioContext = value("max_source_positions", 1500);
    config.textContext = value("max_target_positions", 448);
    config.vocabSize = value("vocab_size");
    if (config.dModel % config.encoderHeads != 0 || config.dModel % config.decoderHeads != 0) {
        fail("its width does not divide into its heads");
    }
    if (config.audioContext != 1500) fail("it is not made for 30-s windows");
    return config;
}

at::Tensor WhisperLinear::operator()(const at::Tensor& input) const { return halfkernels::linear(weight, input, bias); }

at::Tensor WhisperLinear::gelu(const at::Tensor& input) const {
    return halfkernels::linear(weight, input, bias, halfkernels::Activation::gelu);
}

at::Tensor WhisperLinear::onWindow(const at::Tensor& input, at::Tensor* into) const {
    return blockLinear(input, weight, bias, into);
}

at::Tensor WhisperNorm::operator()(const at::Tensor& input) const {
    return halfkernels::layerNorm(input, weight, bias, layerNormEpsilon);
}

WhisperModel::WhisperModel(const SafeTensors& tensors, WhisperConfig config,
                           std::vector<std::pair<int, int>> alignmentHeads)
    : config_(config), alignmentHeads_(std::move(alignmentHeads)) {
    const int64_t d = config.dModel;
    conv1Weight_ = widened(tensors.tensor("model.encoder.conv1.weight", {d, config.melBins, 3}));
    conv1Bias_ = widened(tensors.tensor("model.encoder.conv1.bias", {d}));
    conv2Weight_ = widened(tensors.tensor("model.encoder.conv2.weight", {d, d, 3}));
    conv2Bias_ = widened(tensors.tensor("model.encoder.conv2.bias", {d}));
    audioPositions_ = widened(tensors.tensor("model.encoder.embed_positions.weight", {config.audioContext, d}));
    for (int i = 0; i < config.encoderLayers; ++i) {
        encoderLayers_.push_back(layer(tensors, "model.encoder.layers." + std::to_string(i), d, config.encoderHeads,
                                       config.encoderFfn, false));
    }
    encoderNorm_ = norm(tensors, "model.encoder.layer_norm", d);
    tokenEmbedding_.weight =
        tensors.tensor("model.decoder.embed_tokens.weight", {config.vocabSize, d}).to(at::kHalf).contiguous();
    textPositions_ = widened(tensors.tensor("model.decoder.embed_positions.weight", {config.textContext, d}));
    for (int i = 0; i < config.decoderLayers; ++i) {
        decoderLayers_.push_back(layer(tensors, "model.decoder.layers." + std::to_string(i), d, config.decoderHeads,
                                       config.decoderFfn, true));
    }
    decoderNorm_ = norm(tensors, "model.decoder.layer_norm", d);
    for (const auto& [layerIndex, head] : alignmentHeads_) {
        if (layerIndex < 0 || layerIndex >= config.decoderLayers || head < 0 || head >= config.decoderHeads) {
            throw ModelLoadError("The model's alignment heads do not exist in its decoder.");
        }
    }
}

std::size_t WhisperModel::passMemory() const {
    const std::size_t d = config_.dModel, audio = config_.audioContext, text = config_.textContext;
    const std::size_t floats = sizeof(float);
    // The mel features with the first convolution's output and its activation (two frames per
    // position); then a layer's states, norm, queries, keys, values, attention and projection with
    // the heads' keys and values for oneDNN, a block of queries' scores and softmax on each thread (as
    // much as one head's for a dozen threads), and one part of the MLP: its widened weights and
    // activations. Making the caches from the audio states through one layer's fp32 keys takes less.
    const std::size_t encoder =
        floats * std::max(config_.melBins * 2 * audio + 2 * 2 * audio * d,
                          9 * audio * d + 2 * audio * audio +
                              2 * std::size_t(mlpPart(int64_t(config_.encoderFfn))) * (d + audio));
    // The alignment pass feeds a full window's text at once (a quarter of the context, about a
    // hundred tokens): one layer's cross keys and values widened with every head's scores and
    // softmax, beside the alignment heads' scores and their stack; then those scores with a few rows
    // of logits and their softmax; then the word timings' normalised weights, their temporaries and
    // the median.
    const std::size_t fed = text / 4, aligned = alignmentHeads_.size() * fed * audio;
    const std::size_t alignment =
        floats * std::max({2 * audio * d + 2 * fed * audio * config_.decoderHeads + 2 * aligned,
                           aligned + 2 * std::size_t(WhisperDecoder::logitRowsAtOnce) * config_.vocabSize,
                           5 * aligned});
    return std::max(encoder, alignment);
}

std::size_t WhisperModel::windowMemory() const {
    const std::size_t d = config_.dModel, audio = config_.audioContext, text = config_.textContext;
    // The caches, and a step's logits as the batch gives them and as the decoding reads them.
    return sizeof(at::Half) * config_.decoderLayers * 2 * (audio + text) * d + sizeof(float) * 2 * config_.vocabSize;
}

at::Tensor WhisperModel::encode(const at::Tensor& features, std::stop_token stop) const {
    const int64_t frames = features.size(1), positions = (frames - 1) / 2 + 1, d = config_.dModel;
    // The convolutions take frames by rows, with a zero frame before and after.
    const auto framed = [&](const at::Tensor& rows) {
        auto padded = at::zeros({rows.size(0) + 2, rows.size(1)}, rows.options());
        padded.narrow(0, 1, rows.size(0)).copy_(rows);
        return padded;
    };
    const auto first = convolved(framed(features.t()), conv1Weight_.reshape({d, -1}), conv1Bias_, 1, frames, {});
    auto x = convolved(framed(first), conv2Weight_.reshape({d, -1}), conv2Bias_, 2, positions, audioPositions_);
    for (const auto& block : encoderLayers_) {
        if (stop.stop_requested()) throw RecognitionCancelled();
        const auto h = block.selfNorm(x);
        const auto attention = attend(block.self.query.onWindow(h), block.self.key.onWindow(h),
                                      block.self.value.onWindow(h), config_.encoderHeads);
        block.self.out.onWindow(attention, &x);
        // The MLP a part of its hidden features at a time: the pass holds that part's weights
        // widened to fp32, not the whole MLP's.
        const auto normed = block.mlpNorm(x);
        const int64_t ffn = block.fc1.weight.size(0), part = mlpPart(ffn);
        for (int64_t feature = 0; feature < ffn; feature += part) {
            const auto count = std::min(part, ffn - feature);
            const PackedWeight fc1(block.fc1.weight.narrow(0, feature, count), rowBlock);
            const PackedWeight fc2(block.fc2.weight.narrow(1, feature, count), rowBlock);
            const auto fc1Bias = block.fc1.bias.narrow(0, feature, count).contiguous();
            const auto& fc2Bias = feature == 0 ? block.fc2.bias : at::Tensor();
            forRowBlocks(positions, rowBlock, [&](int64_t row, int64_t rows) {
                const auto hidden = at::gelu(fc1(normed.narrow(0, row, rows), fc1Bias));
                x.narrow(0, row, rows).add_(fc2(hidden, fc2Bias));
            });
        }
    }
    return encoderNorm_(x);
}

WhisperDecoder::WhisperDecoder(const WhisperModel& model, const at::Tensor& audio) : model_(model) {
    const auto& config = model.config();
    const int heads = config.decoderHeads;
    for (const auto& block : model.decoderLayers_) {
        crossKeys_.push_back(converted(block.cross.key.onWindow(audio).t(), at::kHalf));
        crossValues_.push_back(converted(byHead(block.cross.value.onWindow(audio), heads), at::kHalf));
        selfKeys_.push_back(at::empty({config.dModel, config.textContext}, at::kHalf));
        selfValues_.push_back(at::empty({heads, config.textContext, config.dModel / heads}, at::kHalf));
    }
}

at::Tensor WhisperDecoder::feed(std::span<const int> tokens, at::Tensor* alignmentScores, int logitsFrom) {
    return logits(feedStates(tokens, alignmentScores, logitsFrom));
}

at::Tensor WhisperDecoder::feedStates(std::span<const int> tokens, at::Tensor* alignmentScores, int logitsFrom) {
    if (tokens.empty()) throw std::invalid_argument("The decoder was fed no tokens.");
    if (logitsFrom < 0 || logitsFrom >= static_cast<int64_t>(tokens.size())) {
        throw std::out_of_range("The decoder gives no logits there.");
    }
    const Feed feed{this, tokens};
    return run({&feed, 1}, alignmentScores, logitsFrom);
}

at::Tensor WhisperDecoder::logits(const at::Tensor& states) const { return model_.tokenEmbedding_(states); }

at::Tensor WhisperDecoder::step(int token, at::Tensor* alignmentScores) {
    const auto logits = feed({&token, 1}, alignmentScores);
    if (alignmentScores) *alignmentScores = alignmentScores->select(1, 0);
    return logits[0];
}

at::Tensor WhisperDecoder::stepTogether(std::span<WhisperDecoder* const> decoders, std::span<const int> tokens) {
    if (decoders.empty() || decoders.size() != tokens.size()) {
        throw std::invalid_argument("Each decoder steps with one token.");
    }
    std::vector<Feed> feeds;
    for (size_t i = 0; i < decoders.size(); ++i) {
        if (&decoders[i]->model_ != &decoders.front()->model_) {
            throw std::invalid_argument("Decoders of different models cannot step together.");
        }
        if (std::find(decoders.begin(), decoders.begin() + i, decoders[i]) != decoders.begin() + i) {
            throw std::invalid_argument("A decoder steps once at a time.");
        }
        feeds.push_back({decoders[i], tokens.subspan(i, 1)});
    }
    return decoders.front()->logits(run(feeds, nullptr, 0));
}

at::Tensor WhisperDecoder::run(std::span<const Feed> feeds, at::Tensor* alignmentScores, int logitsFrom) {
    const auto& model = feeds.front().decoder->model_;
    const auto& config = model.config();
    std::vector<int64_t> ids;
    std::vector<std::pair<WhisperDecoder*, int64_t>> places;  // each row's decoder and position
    for (const auto& [decoder, tokens] : feeds) {
        if (decoder->position_ + static_cast<int64_t>(tokens.size()) > config.textContext) {
            throw std::length_error("The decoder's context is full.");
        }
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i] < 0 || tokens[i] >= config.vocabSize) {
                throw std::out_of_range("The token is not in the vocabulary.");
            }
            ids.push_back(tokens[i]);
            places.emplace_back(decoder, decoder->position_ + static_cast<int64_t>(i));
        }
    }
    const int heads = config.decoderHeads;
    const int64_t rows = static_cast<int64_t>(ids.size());
    // One row per feed (steps together) runs on the fused kernel, all feeds at once; otherwise there
    // is a single feed, of several rows.
    const bool singleRows = rows == static_cast<int64_t>(feeds.size());
    const int64_t start = feeds.front().decoder->position_;
    std::optional<at::Tensor> later;  // each new position sees the cached ones and itself only
    if (!singleRows) later = at::arange(start + rows).unsqueeze(0) > at::arange(start, start + rows).unsqueeze(1);

    auto x = model.tokenEmbedding_.weight.index_select(0, at::tensor(ids)).to(at::kFloat);
    for (int64_t row = 0; const auto& [decoder, tokens] : feeds) {
        const auto count = static_cast<int64_t>(tokens.size());
        x.narrow(0, row, count).add_(model.textPositions_.narrow(0, decoder->position_, count));
        row += count;
    }
    // Each feed's queries over its decoder's cache, as far as the feed's positions reach.
    const auto attend = [&](const at::Tensor& queries, const auto& cacheOf, bool masked, at::Tensor* scores) {
        if (singleRows) {
            std::vector<halfkernels::Cache> caches;
            for (const auto& feed : feeds) caches.push_back(cacheOf(*feed.decoder, 1));
            std::vector<at::Tensor> each;
            const auto result = halfkernels::attend(queries, caches, heads, scores ? &each : nullptr);
            if (scores) *scores = each.front().unsqueeze(0);
            return result;
        }
        const auto [keys, values, positions] = cacheOf(*feeds.front().decoder, rows);
        at::Tensor rowScores;
        const auto result = attendRows(queries, keys->narrow(1, 0, positions), values->narrow(1, 0, positions), heads,
                                       masked ? later : std::nullopt, rowScores);
        if (scores) *scores = rowScores;
        return result;
    };
    std::vector<at::Tensor> recorded(model.alignmentHeads().size());
    for (size_t l = 0; l < model.decoderLayers_.size(); ++l) {
        const auto& block = model.decoderLayers_[l];
        auto h = block.selfNorm(x);
        const auto keys = block.self.key(h), values = block.self.value(h);
        // Keys go in as columns, values as a row of each head's block. A row's writes are spread
        // over the caches, mostly missing the processor's, so the rows are shared among the threads.
        ComputePool::share(rows, 1, [&](int64_t begin, int64_t end) {
            for (int64_t row = begin; row < end; ++row) {
                const auto& [decoder, position] = places[row];
                auto& keyCache = decoder->selfKeys_[l];
                auto& valueCache = decoder->selfValues_[l];
                const int64_t width = valueCache.size(2);
                const float* key = keys.data_ptr<float>() + row * keys.stride(0);
                const float* value = values.data_ptr<float>() + row * values.stride(0);
                halfkernels::narrow(key, keys.size(1), keyCache.data_ptr<at::Half>() + position, keyCache.stride(0));
                for (int head = 0; head < heads; ++head) {
                    halfkernels::narrow(
                        value + head * width, width,
                        valueCache.data_ptr<at::Half>() + head * valueCache.stride(0) + position * valueCache.stride(1),
                        1);
                }
            }
        });
        const auto selfCache = [l](const WhisperDecoder& decoder, int64_t fed) {
            return halfkernels::Cache{&decoder.selfKeys_[l], &decoder.selfValues_[l], decoder.position_ + fed};
        };
        x.add_(block.self.out(attend(block.self.query(h), selfCache, true, nullptr)));

        h = block.crossNorm(x);
        const auto crossCache = [l](const WhisperDecoder& decoder, int64_t) {
            return halfkernels::Cache{&decoder.crossKeys_[l], &decoder.crossValues_[l], decoder.crossKeys_[l].size(1)};
        };
        at::Tensor crossScores;
        x.add_(
            block.cross.out(attend(block.cross.query(h), crossCache, false, alignmentScores ? &crossScores : nullptr)));
        if (alignmentScores) {
            for (size_t i = 0; i < recorded.size(); ++i) {
                const auto [layerIndex, head] = model.alignmentHeads()[i];
                if (layerIndex == static_cast<int>(l)) recorded[i] = crossScores.select(2, head).clone();
            }
        }
        x.add_(block.fc2(block.fc1.gelu(block.mlpNorm(x))));
    }
    for (const auto& [decoder, tokens] : feeds) decoder->position_ += static_cast<int>(tokens.size());
    if (alignmentScores) *alignmentScores = at::stack(recorded);
    // Rows go through the norm and the projection each on its own, so fewer rows change none.
    return model.decoderNorm_(x.narrow(0, logitsFrom, rows - logitsFrom));
}

}  // namespace quorvel::platform
