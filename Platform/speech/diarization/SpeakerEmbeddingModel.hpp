#pragma once

#include "Platform/speech/diarization/KaldiFbank.hpp"
#include "Platform/speech/diarization/OnnxModel.hpp"

#include <ATen/ATen.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace quorvel::platform {

// The speaker embedding network: a ResNet34 over 80-bin filter banks whose statistics pooling is
// weighted by a frame mask, read from an exported ONNX file. The mask only enters at the pooling, so
// one pass of the trunk serves every speaker of a window.
class SpeakerEmbeddingModel {
public:
    // Throws ModelLoadError when the file is unreadable or is not this network.
    static SpeakerEmbeddingModel load(const std::filesystem::path& file);
    static SpeakerEmbeddingModel fromOnnx(const OnnxModel& model);

    std::int64_t dimension() const { return embedding_.weight.size(0); }

    // waveforms: (batch, samples) at 16 kHz in [-1, 1]; weights: (batch, speakers, frames) in [0, 1] on
    // any frame grid spanning the same audio. Result: (batch, speakers, dimension). Throws
    // DiarizationCancelled once `stop` is requested, soon after: a window takes a thread some tenths
    // of a second, and a pass may have dozens.
    at::Tensor embed(const at::Tensor& waveforms, const at::Tensor& weights, std::stop_token stop = {}) const;

    // The stages of embed(), exposed for tests: normalized features (batch, frames, 80)…
    at::Tensor features(const at::Tensor& waveforms) const;
    // …the trunk's output as (batch, channels × bins, frames), DiarizationCancelled between its
    // blocks once `stop` is requested…
    at::Tensor trunk(const at::Tensor& features, std::stop_token stop = {}) const;
    // …and the weighted pooling with the final projection.
    at::Tensor pool(const at::Tensor& trunkOutput, const at::Tensor& weights) const;

private:
    struct Weights {
        at::Tensor weight, bias;
    };
    struct Block {
        Weights first, second;
        std::optional<Weights> shortcut;
        int stride = 1;
    };
    KaldiFbank fbank_;
    Weights stem_;
    std::vector<Block> blocks_;
    Weights embedding_;  // the projection of the pooled statistics
};

}  // namespace quorvel::platform
