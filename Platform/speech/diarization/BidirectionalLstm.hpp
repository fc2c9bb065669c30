#pragma once

#include <ATen/ATen.h>

#include <vector>

namespace quorvel::platform {

// A stack of bidirectional LSTM layers with ONNX's weight layout (gates input, output, forget, cell),
// run over a whole batch of sequences at once: each layer's input products for all steps are one large
// matrix product, and the recurrences run in parallel, one task per direction and slice of the batch.
class BidirectionalLstm {
public:
    // ONNX shapes: w (2, 4H, inputs), r (2, 4H, H), b (2, 8H) with the input bias before the recurrent one.
    // H must be a multiple of 4 (std::invalid_argument).
    void addLayer(const at::Tensor& w, const at::Tensor& r, const at::Tensor& b);

    // x: (time, batch, inputs) → (time, batch, 2H), forward direction first; the state starts at zero.
    at::Tensor forward(const at::Tensor& x) const;

private:
    struct Layer {
        at::Tensor inputWeights;                 // (inputs, 8H): both directions' input products at once
        at::Tensor bias;                         // (8H): input and recurrent bias summed
        std::vector<at::Tensor> recurrentWeights;  // per direction (H, 4H)
    };
    at::Tensor runLayer(const Layer& layer, const at::Tensor& x) const;

    std::vector<Layer> layers_;
};

}  // namespace quorvel::platform
