#include "Platform/speech/whisper/WhisperModel.hpp"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/speech/ModelLoadError.hpp"

namespace quorvel::platform {
namespace {

constexpr double layerNormEpsilon = 1e-5;

// Encoder weights are only ever used whole-matrix: they keep just their oneDNN copy, so memory
// holds each weight once.
WhisperLinear linear(const SafeTensors& tensors, const std::string& prefix, int64_t out, int64_t in, bool encoder,
                     bool bias = true) {
    WhisperLinear layer;
    layer.weight = tensors.tensor(prefix + ".weight", {out, in}).contiguous();
    if (bias) layer.bias = tensors.tensor(prefix + ".bias", {out}).contiguous();
    if (encoder && at::hasMKLDNN()) {
        layer.packed = layer.weight.to_mkldnn();
        layer.weight = at::Tensor();
    }
    return layer;
}

WhisperNorm norm(const SafeTensors& tensors, const std::string& prefix, int64_t size) {
    return {tensors.tensor(prefix + ".weight", {size}), tensors.tensor(prefix + ".bias", {size})};
}

WhisperAttention attention(const SafeTensors& tensors, const std::string& prefix, int64_t size, bool encoder) {
    return {linear(tensors, prefix + ".q_proj", size, size, encoder),
            linear(tensors, prefix + ".k_proj", size, size, encoder, false),
            linear(tensors, prefix + ".v_proj", size, size, encoder),
            linear(tensors, prefix + ".out_proj", size, size, encoder)};
}

WhisperLayer layer(const SafeTensors& tensors, const std::string& prefix, int64_t size, int64_t ffn, bool cross) {
    WhisperLayer result;
    result.selfNorm = norm(tensors, prefix + ".self_attn_layer_norm", size);
    // Decoder layers (those with cross-attention) run one row at a time.
    const bool encoder = !cross;
    result.self = attention(tensors, prefix + ".self_attn", size, encoder);
    if (cross) {
        result.crossNorm = norm(tensors, prefix + ".encoder_attn_layer_norm", size);
        result.cross = attention(tensors, prefix + ".encoder_attn", size, encoder);
    }
    result.mlpNorm = norm(tensors, prefix + ".final_layer_norm", size);
    result.fc1 = linear(tensors, prefix + ".fc1", ffn, size, encoder);
    result.fc2 = linear(tensors, prefix + ".fc2", size, ffn, encoder);
    return result;
}

// Full attention of `queries` [n, d] over `keys`/`values` [m, d], heads side by side.
at::Tensor attend(const at::Tensor& queries, const at::Tensor& keys, const at::Tensor& values, int heads) {
    const auto n = queries.size(0), m = keys.size(0), d = queries.size(1), width = d / heads;
    const auto q = queries.view({n, heads, width}).transpose(0, 1);
    const auto k = keys.view({m, heads, width}).transpose(0, 1);
    const auto v = values.view({m, heads, width}).transpose(0, 1);
    const auto weights = at::softmax(at::bmm(q, k.transpose(1, 2)).mul_(1.0 / std::sqrt(double(width))), -1);
    return at::bmm(weights, v).transpose(0, 1).reshape({n, d});
}

// Scores of one query [d] against cached keys [m, d]: [m, heads], scaled.
at::Tensor scores(const at::Tensor& query, const at::Tensor& keys, int heads) {
    const auto m = keys.size(0), width = query.size(0) / heads;
    return (keys.view({m, heads, width}) * query.view({1, heads, width})).sum(-1).mul_(1.0 / std::sqrt(double(width)));
}

// Weighted sum of cached values [m, d] by weights [m, heads]: [d].
at::Tensor mix(const at::Tensor& weights, const at::Tensor& values, int heads) {
    const auto m = values.size(0), d = values.size(1);
    return (weights.unsqueeze(-1) * values.view({m, heads, d / heads})).sum(0).view({d});
}

}  // namespace

WhisperConfig WhisperConfig::load(const std::filesystem::path& file) {
    const auto fail = [&](const std::string& detail) {
        throw ModelLoadError("The model configuration " + file.string() + " is unusable: " + detail + ".");
    };
    std::ifstream stream(file);
    if (!stream) fail("it cannot be opened");
    const auto json = nlohmann::json::parse(stream, nullptr, false);
    if (json.is_discarded() || !json.is_object()) fail("it is not JSON");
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

at::Tensor WhisperLinear::matrix(const at::Tensor& input) const {
    if (packed.defined()) {
        return at::mkldnn_linear(input.contiguous().to_mkldnn(), packed, bias).to_dense();
    }
    return at::linear(input, weight, bias);
}

at::Tensor WhisperLinear::row(const at::Tensor& input) const {
    return bias.defined() ? at::addmv(bias, weight, input) : at::mv(weight, input);
}

at::Tensor WhisperNorm::operator()(const at::Tensor& input) const {
    return at::layer_norm(input, {input.size(-1)}, weight, bias, layerNormEpsilon);
}

WhisperModel::WhisperModel(const SafeTensors& tensors, WhisperConfig config,
                           std::vector<std::pair<int, int>> alignmentHeads)
    : config_(config), alignmentHeads_(std::move(alignmentHeads)) {
    const int64_t d = config.dModel;
    conv1Weight_ = tensors.tensor("model.encoder.conv1.weight", {d, config.melBins, 3});
    conv1Bias_ = tensors.tensor("model.encoder.conv1.bias", {d});
    conv2Weight_ = tensors.tensor("model.encoder.conv2.weight", {d, d, 3});
    conv2Bias_ = tensors.tensor("model.encoder.conv2.bias", {d});
    audioPositions_ = tensors.tensor("model.encoder.embed_positions.weight", {config.audioContext, d});
    for (int i = 0; i < config.encoderLayers; ++i) {
        encoderLayers_.push_back(
            layer(tensors, "model.encoder.layers." + std::to_string(i), d, config.encoderFfn, false));
    }
    encoderNorm_ = norm(tensors, "model.encoder.layer_norm", d);
    tokenEmbedding_ = tensors.tensor("model.decoder.embed_tokens.weight", {config.vocabSize, d}).contiguous();
    textPositions_ = tensors.tensor("model.decoder.embed_positions.weight", {config.textContext, d});
    for (int i = 0; i < config.decoderLayers; ++i) {
        decoderLayers_.push_back(
            layer(tensors, "model.decoder.layers." + std::to_string(i), d, config.decoderFfn, true));
    }
    decoderNorm_ = norm(tensors, "model.decoder.layer_norm", d);
    for (const auto& [layerIndex, head] : alignmentHeads_) {
        if (layerIndex < 0 || layerIndex >= config.decoderLayers || head < 0 || head >= config.decoderHeads) {
            throw ModelLoadError("The model's alignment heads do not exist in its decoder.");
        }
    }
}

at::Tensor WhisperModel::encode(const at::Tensor& features) const {
    auto x = at::gelu(at::conv1d(features.unsqueeze(0), conv1Weight_, conv1Bias_, 1, 1));
    x = at::gelu(at::conv1d(x, conv2Weight_, conv2Bias_, 2, 1));
    x = x[0].t().contiguous() + audioPositions_;
    for (const auto& block : encoderLayers_) {
        const auto h = block.selfNorm(x);
        x = x + block.self.out.matrix(attend(block.self.query.matrix(h), block.self.key.matrix(h),
                                             block.self.value.matrix(h), config_.encoderHeads));
        x = x + block.fc2.matrix(at::gelu(block.fc1.matrix(block.mlpNorm(x))));
    }
    return encoderNorm_(x);
}

WhisperDecoder::WhisperDecoder(const WhisperModel& model, const at::Tensor& audio) : model_(model) {
    const auto& config = model.config();
    for (const auto& block : model.decoderLayers_) {
        crossKeys_.push_back(block.cross.key.matrix(audio).contiguous());
        crossValues_.push_back(block.cross.value.matrix(audio).contiguous());
        selfKeys_.push_back(at::empty({config.textContext, config.dModel}, at::kFloat));
        selfValues_.push_back(at::empty({config.textContext, config.dModel}, at::kFloat));
    }
}

at::Tensor WhisperDecoder::step(int token, at::Tensor* alignmentScores) {
    const auto& config = model_.config();
    if (position_ >= config.textContext) throw std::length_error("The decoder's context is full.");
    if (token < 0 || token >= config.vocabSize) throw std::out_of_range("The token is not in the vocabulary.");
    const int heads = config.decoderHeads;
    std::vector<at::Tensor> recorded;
    auto x = model_.tokenEmbedding_[token] + model_.textPositions_[position_];
    for (size_t l = 0; l < model_.decoderLayers_.size(); ++l) {
        const auto& block = model_.decoderLayers_[l];
        auto h = block.selfNorm(x);
        selfKeys_[l][position_].copy_(block.self.key.row(h));
        selfValues_[l][position_].copy_(block.self.value.row(h));
        const auto keys = selfKeys_[l].narrow(0, 0, position_ + 1);
        const auto values = selfValues_[l].narrow(0, 0, position_ + 1);
        x = x + block.self.out.row(mix(at::softmax(scores(block.self.query.row(h), keys, heads), 0), values, heads));

        h = block.crossNorm(x);
        const auto crossScores = scores(block.cross.query.row(h), crossKeys_[l], heads);
        if (alignmentScores) {
            for (const auto& [layerIndex, head] : model_.alignmentHeads()) {
                if (layerIndex == static_cast<int>(l)) recorded.push_back(crossScores.select(1, head));
            }
        }
        x = x + block.cross.out.row(mix(at::softmax(crossScores, 0), crossValues_[l], heads));
        x = x + block.fc2.row(at::gelu(block.fc1.row(block.mlpNorm(x))));
    }
    ++position_;
    if (alignmentScores) {
        // Keep the heads in the order the model lists them, not in layer order.
        std::vector<at::Tensor> ordered(model_.alignmentHeads().size());
        size_t next = 0;
        for (size_t l = 0; l < model_.decoderLayers_.size(); ++l) {
            for (size_t i = 0; i < model_.alignmentHeads().size(); ++i) {
                if (model_.alignmentHeads()[i].first == static_cast<int>(l)) ordered[i] = recorded[next++];
            }
        }
        *alignmentScores = at::stack(ordered);
    }
    return at::mv(model_.tokenEmbedding_, model_.decoderNorm_(x));
}

}  // namespace quorvel::platform
