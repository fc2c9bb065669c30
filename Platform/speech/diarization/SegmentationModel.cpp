/*
 * Rebuilds a speaker segmentation network from the constants of an ONNX graph and runs its forward
 * pass directly on tensors. Loading checks operator counts and weight shapes and stores the
 * weights in execution order, because the passes pair layers purely by index. Inference normalizes
 * and convolves each window, runs the LSTM over all windows together, then classifies each
 * window's frames. The resulting log-probabilities can be turned into per-speaker activity by
 * binarize, which needs no loaded model.
 */
#include "Platform/speech/diarization/SegmentationModel.hpp"

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/diarization/OnnxConstantFolding.hpp"
#include "Platform/speech/diarization/OnnxLayers.hpp"

namespace quorvel::platform {
namespace {

constexpr int lstmLayers = 4;
// Per direction: a bidirectional layer yields 2 × 128 = 256 values per frame, the input width of
// the first fully connected layer.
constexpr int lstmHidden = 128;
constexpr double leakySlope = 0.01;

// With no running statistics and input statistics switched on, each channel of each window is
// normalized by its own mean and variance over time, so a window's result does not depend on its
// neighbours. The momentum of 0.1 has nothing to update.
at::Tensor instanceNorm(const at::Tensor& x, const at::Tensor& weight, const at::Tensor& bias) {
    return at::instance_norm(x, weight, bias, {}, {}, true, 0.1, 1e-5, false);
}

}  // namespace

SegmentationModel SegmentationModel::load(const std::filesystem::path& file) { return fromOnnx(OnnxModel::load(file)); }

// Each operator count is checked before its loop, since the loops index the expected shapes by
// position.
SegmentationModel SegmentationModel::fromOnnx(const OnnxModel& model) {
    SegmentationModel result;
    // Builds the error without throwing it, so each call site needs its own throw.
    auto mismatch = [&](const std::string& what) {
        return ModelLoadError("The model file " + model.sourceName() +
                              " does not match the expected segmentation network: " + what + ".");
    };

    const auto norms = model.nodes("InstanceNormalization");
    const std::vector<std::int64_t> normWidths = {1, 80, 60, 60};
    if (norms.size() != normWidths.size()) throw mismatch("it needs 4 instance normalizations");
    for (std::size_t i = 0; i < norms.size(); ++i) {
        if (norms[i]->inputs.size() != 3) throw mismatch("an instance normalization lacks its weights");
        // Input 0 is the signal; 1 and 2 are the per-channel scale and bias. tensor() throws if
        // either has another length.
        result.norms_.push_back(
            {model.tensor(norms[i]->inputs[1], {normWidths[i]}), model.tensor(norms[i]->inputs[2], {normWidths[i]})});
    }

    const auto convolutions = OnnxLayers::convolutions(model);
    const std::vector<std::vector<std::int64_t>> convShapes = {{80, 1, 251}, {60, 80, 5}, {60, 60, 5}};
    if (convolutions.size() != convShapes.size()) throw mismatch("it needs 3 convolutions");
    for (std::size_t i = 0; i < convolutions.size(); ++i) {
        OnnxLayers::expectShape(model, convolutions[i].weight, convShapes[i], "convolution " + std::to_string(i + 1));
        result.convWeights_.push_back(convolutions[i].weight);
        result.convBiases_.push_back(convolutions[i].bias);
    }

    const auto lstms = model.nodes("LSTM");
    if (lstms.size() != lstmLayers) throw mismatch("it needs 4 bidirectional LSTM layers");
    for (int layer = 0; layer < lstmLayers; ++layer) {
        const OnnxNode& node = *lstms[static_cast<std::size_t>(layer)];
        if (node.inputs.size() < 4) throw mismatch("an LSTM layer lacks its weights");
        // The first layer reads the 60 front-end channels, later ones both directions of the layer
        // before.
        const std::int64_t in = layer == 0 ? 60 : 2 * lstmHidden;
        // Stored, or computed by the exporter's own gate reordering.
        auto weights = [&](std::size_t input, at::IntArrayRef shape, const std::string& what) {
            const at::Tensor value = OnnxConstantFolding::value(model, node.inputs[input]).to(at::kFloat);
            OnnxLayers::expectShape(model, value, shape, "LSTM layer " + std::to_string(layer + 1) + " " + what);
            return value;
        };
        // The leading 2 is the directions. Input and recurrent weights stack four gates, 4 × 128 =
        // 512 rows; the biases hold separate input and recurrent sets, 8 × 128 = 1024.
        result.lstm_.addLayer(weights(1, {2, 4 * lstmHidden, in}, "input weights"),
                              weights(2, {2, 4 * lstmHidden, lstmHidden}, "recurrent weights"),
                              weights(3, {2, 8 * lstmHidden}, "biases"));
    }

    const auto linear = OnnxLayers::linear(model);
    // Shapes are (outputs, inputs), so element 0 is also the bias length.
    const std::vector<std::vector<std::int64_t>> linearShapes = {{128, 256}, {128, 128}, {classCount, 128}};
    if (linear.size() != linearShapes.size()) throw mismatch("it needs 3 fully connected layers");
    for (std::size_t i = 0; i < linear.size(); ++i) {
        const std::string name = "fully connected layer " + std::to_string(i + 1);
        OnnxLayers::expectShape(model, linear[i].weight, linearShapes[i], name);
        OnnxLayers::expectShape(model, linear[i].bias, {linearShapes[i][0]}, name + " bias");
        result.linearWeights_.push_back(linear[i].weight);
        result.linearBiases_.push_back(linear[i].bias);
    }
    return result;
}

at::Tensor SegmentationModel::logProbabilities(const at::Tensor& waveforms) const {
    at::NoGradGuard noGrad;
    const std::int64_t batch = waveforms.size(0);
    // Concatenating an empty list of features would throw.
    if (batch == 0) return at::empty({0, frameCount, classCount});
    // A window at a time on the threads of the pool in use, but for the LSTM, whose steps go faster
    // with the rows of several windows together.
    const at::Tensor audio = waveforms.to(at::kFloat);
    // One slot per window: threads write to different elements, and window order holds whichever
    // finishes first.
    std::vector<at::Tensor> features(static_cast<std::size_t>(batch)), classes(static_cast<std::size_t>(batch));
    ComputePool::share(batch, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = begin; b < end; ++b)
            features[static_cast<std::size_t>(b)] = frontEnd(audio.narrow(0, b, 1));
    });
    // Joined features are (batch, 60, 589); the LSTM wants time first, so they become (589, batch,
    // 60).
    const at::Tensor x = lstm_.forward(at::cat(features).permute({2, 0, 1}));  // (frames, batch, features)
    ComputePool::share(batch, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = begin; b < end; ++b) classes[static_cast<std::size_t>(b)] = classify(x.select(1, b));
    });
    return at::stack(classes);
}

at::Tensor SegmentationModel::frontEnd(const at::Tensor& waveform) const {
    // Gradient mode is per thread, so the caller's guard does not reach pool threads.
    const at::NoGradGuard noGrad;
    at::Tensor x = instanceNorm(waveform.unsqueeze(1), norms_[0].weight, norms_[0].bias);
    for (std::size_t i = 0; i < convWeights_.size(); ++i) {
        // Only the first convolution strides. Lengths for 160000 samples: 15975, pooled to 5325;
        // 5321, pooled to 1773; 1769, pooled to 589. The total stride of 10 × 3 × 3 × 3 = 270 is
        // frameStep.
        x = at::conv1d(x, convWeights_[i], convBiases_[i], i == 0 ? 10 : 1);
        if (i == 0) x.abs_();  // in place: the filter outputs of a window are megabytes
        x = at::leaky_relu(instanceNorm(at::max_pool1d(x, 3, 3), norms_[i + 1].weight, norms_[i + 1].bias), leakySlope);
    }
    return x;
}

at::Tensor SegmentationModel::classify(const at::Tensor& frames) const {
    const at::NoGradGuard noGrad;
    at::Tensor x = frames;
    // Stops before the last layer, whose raw scores go to the softmax without an activation.
    for (std::size_t i = 0; i + 1 < linearWeights_.size(); ++i) {
        x = at::leaky_relu(at::linear(x, linearWeights_[i], linearBiases_[i]), leakySlope);
    }
    return at::log_softmax(at::linear(x, linearWeights_.back(), linearBiases_.back()), -1);
}

at::Tensor SegmentationModel::binarize(const at::Tensor& logProbabilities) {
    // Rows: nobody, speaker 1, 2, 3, speakers 1+2, 1+3, 2+3.
    static const at::Tensor powerset = at::tensor({0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f,
                                                   1.f, 1.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 1.f})
                                           .reshape({classCount, localSpeakers});
    // Uses the winning class as a row index: class 5 gives 1, 0, 1, so speakers 1 and 3 are
    // active.
    return at::embedding(powerset, logProbabilities.argmax(-1));
}

}  // namespace quorvel::platform
