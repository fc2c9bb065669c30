#pragma once

#include "Platform/speech/diarization/OnnxModel.hpp"

#include <ATen/ATen.h>

#include <vector>

namespace quorvel::platform {

// Weights of a layer in torch's layout, whatever form the exporter gave them.
struct LayerWeights {
    at::Tensor weight;
    at::Tensor bias;
};

// Reads layers out of an exported graph by walking its operators in order, so that the exporter's
// generated tensor names do not matter; every shape is checked by the caller's expectations.
namespace OnnxLayers {

// Fully connected layers in graph order: Gemm nodes (with their scale factors) and MatMul nodes with a
// constant right-hand side, plus the constant vectors added or subtracted right after them (a bias; a
// mean embedding that speaker-embedding exports subtract). Weights come back as (out, in).
std::vector<LayerWeights> linear(const OnnxModel& model);

// Convolutions in graph order with their bias (zeros when absent); weights may be stored or computed
// from stored parameters. A BatchNormalization that directly consumes a convolution is folded into it.
std::vector<LayerWeights> convolutions(const OnnxModel& model);

// Checks a tensor's shape, naming the layer in the error.
void expectShape(const OnnxModel& model, const at::Tensor& tensor, at::IntArrayRef shape, const std::string& layer);

}  // namespace OnnxLayers
}  // namespace quorvel::platform
