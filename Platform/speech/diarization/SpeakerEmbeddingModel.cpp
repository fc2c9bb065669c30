/*
 * Rebuilds a residual convolution network from the layers of an ONNX model and runs it to turn
 * each window of audio into one embedding per speaker mask. Loading checks the layer counts and
 * shapes before it stores the weights, so the forward pass indexes and multiplies without checks
 * of its own. In the forward pass, audio becomes mean-free filter banks, the trunk turns these
 * into a shorter frame sequence, and pooling reduces that to one vector per mask. The trunk runs
 * in oneDNN's layout and pooling on dense tensors, with the conversion at the trunk's end. The
 * const methods only read the stored weights, so windows can run in parallel.
 */
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/diarization/DiarizationCancelled.hpp"
#include "Platform/speech/diarization/OnnxLayers.hpp"

#include <array>

namespace quorvel::platform {
namespace {

constexpr std::array<int, 4> blocksPerStage = {3, 4, 6, 3};
constexpr int bins = KaldiFbank::binCount;

// Half the kernel size: 1 for a 3×3 kernel, 0 for 1×1. At equal stride both then give the same
// output size, which adding a shortcut to its block's main path requires.
std::int64_t paddingOf(const at::Tensor& weight) { return weight.size(2) / 2; }

// Weights reordered once into the blocked layout oneDNN computes in.
at::Tensor blocked(const at::Tensor& weight, std::int64_t stride) {
    const std::int64_t padding = paddingOf(weight);
    return at::mkldnn_reorder_conv2d_weight(weight.to_mkldnn(), {padding, padding}, {stride, stride}, {1, 1}, 1);
}

// The stride must be the one the weight was passed to blocked() with, since the reordering is
// chosen for that stride and padding.
at::Tensor convolve(const at::Tensor& x, const at::Tensor& weight, const at::Tensor& bias, std::int64_t stride) {
    const std::int64_t padding = paddingOf(weight);
    return at::conv2d(x, weight, bias, {stride, stride}, {padding, padding});
}

}  // namespace

SpeakerEmbeddingModel SpeakerEmbeddingModel::load(const std::filesystem::path& file) {
    return fromOnnx(OnnxModel::load(file));
}

// Takes the layers by position, not by name: the first main convolution is the stem, then each
// block uses the next two.
SpeakerEmbeddingModel SpeakerEmbeddingModel::fromOnnx(const OnnxModel& model) {
    auto mismatch = [&](const std::string& what) {
        return ModelLoadError("The model file " + model.sourceName() +
                              " does not match the expected speaker embedding network: " + what + ".");
    };
    // Shortcut convolutions are the 1×1 ones; the rest come in the order of the blocks.
    std::vector<LayerWeights> main, shortcuts;
    for (LayerWeights& layer : OnnxLayers::convolutions(model)) {
        if (layer.weight.dim() != 4) throw mismatch("a convolution is not two-dimensional");
        (layer.weight.size(2) == 1 ? shortcuts : main).push_back(std::move(layer));
    }
    // 1 + 2 × 16 = 33 main convolutions, which with the 3 shortcuts make 36. The check below keeps
    // the indexing by `next` in range.
    const std::size_t expectedMain = 1 + 2 * (3 + 4 + 6 + 3);
    if (main.size() != expectedMain || shortcuts.size() != 3)
        throw mismatch("it needs the 36 convolutions of a ResNet34");

    SpeakerEmbeddingModel result;
    // The base channel count comes from the model itself, and the other shapes are derived from
    // it.
    const std::int64_t width = main[0].weight.size(0);
    OnnxLayers::expectShape(model, main[0].weight, {width, 1, 3, 3}, "the first convolution");
    result.stem_ = {blocked(main[0].weight, 1), main[0].bias};
    std::size_t next = 1, nextShortcut = 0;
    std::int64_t channels = width;
    for (std::size_t stage = 0; stage < blocksPerStage.size(); ++stage) {
        // Channels double per stage: a width of 32 gives 32, 64, 128 and 256.
        const std::int64_t planes = width << stage;
        for (int b = 0; b < blocksPerStage[stage]; ++b) {
            Block block;
            block.stride = stage > 0 && b == 0 ? 2 : 1;
            const std::string name = "block " + std::to_string(stage + 1) + "." + std::to_string(b + 1);
            OnnxLayers::expectShape(model, main[next].weight, {planes, channels, 3, 3}, name);
            OnnxLayers::expectShape(model, main[next + 1].weight, {planes, planes, 3, 3}, name);
            block.first = {blocked(main[next].weight, block.stride), main[next].bias};
            block.second = {blocked(main[next + 1].weight, 1), main[next + 1].bias};
            next += 2;
            // True only for the first block of stages 2 to 4, where size and channels change, so
            // exactly the three shortcuts are used up.
            if (block.stride != 1 || channels != planes) {
                const LayerWeights& shortcut = shortcuts.at(nextShortcut++);
                OnnxLayers::expectShape(model, shortcut.weight, {planes, channels, 1, 1}, name + " shortcut");
                block.shortcut = Weights{blocked(shortcut.weight, block.stride), shortcut.bias};
            }
            channels = planes;
            result.blocks_.push_back(std::move(block));
        }
    }

    const auto linear = OnnxLayers::linear(model);
    if (linear.empty()) throw mismatch("it has no embedding layer");
    const LayerWeights& projection = linear.back();
    // Three strides of 2 shrink the 80 bins to 10, and the 2 stands for mean and deviation. A
    // width of 32 ends at 256 channels, so 2 × 256 × 10 = 5120 inputs.
    const std::int64_t statistics = 2 * channels * (bins / 8);
    if (projection.weight.dim() != 2) throw mismatch("the embedding layer is not a matrix");
    OnnxLayers::expectShape(model, projection.weight, {projection.weight.size(0), statistics}, "the embedding layer");
    OnnxLayers::expectShape(model, projection.bias, {projection.weight.size(0)}, "the embedding layer bias");
    result.embedding_ = {projection.weight, projection.bias};
    return result;
}

at::Tensor SpeakerEmbeddingModel::features(const at::Tensor& waveforms) const {
    // Kaldi works on 16-bit sample values; the mean over time is removed per window.
    const at::Tensor banks = fbank_.compute(waveforms.to(at::kFloat) * 32768.0);
    // Dimension 1 is time, so each bin loses its own average over the window's frames.
    return banks - banks.mean(1, true);
}

at::Tensor SpeakerEmbeddingModel::trunk(const at::Tensor& features, std::stop_token stop) const {
    at::NoGradGuard noGrad;
    // oneDNN's blocked layout all the way through: converting at every convolution costs a quarter of
    // the time.
    at::Tensor x = features.transpose(1, 2).unsqueeze(1).contiguous().to_mkldnn();  // (batch, 1, bins, frames)
    // In place where possible: each activation of a window is megabytes.
    x = convolve(x, stem_.weight, stem_.bias, 1).relu_();
    for (const Block& block : blocks_) {
        if (stop.stop_requested()) throw DiarizationCancelled();
        at::Tensor out = convolve(x, block.first.weight, block.first.bias, block.stride).relu_();
        out = convolve(out, block.second.weight, block.second.bias, 1);
        // `x` must still hold the block's input here, so the in-place calls touch only `out`, a
        // fresh tensor from convolve().
        out.add_(block.shortcut ? convolve(x, block.shortcut->weight, block.shortcut->bias, block.stride) : x);
        x = out.relu_();
    }
    // Frames shrink by the same three strides: 200 become 100, 50, then 25.
    return x.to_dense().flatten(1, 2);  // channels × bins, frames
}

at::Tensor SpeakerEmbeddingModel::pool(const at::Tensor& trunkOutput, const at::Tensor& weights) const {
    at::NoGradGuard noGrad;
    const std::int64_t frames = trunkOutput.size(2);
    // The mask is resampled to the trunk's frames by nearest neighbour.
    const at::Tensor w = at::upsample_nearest1d(weights.to(at::kFloat), {frames});  // (batch, speakers, frames)
    // The small term keeps an all-zero mask from dividing by zero: its mean and variance come out
    // as 0 and the embedding stays finite.
    const at::Tensor v1 = w.sum(2, true) + 1e-8;                                    // (batch, speakers, 1)
    const at::Tensor mean = at::matmul(w, trunkOutput.transpose(1, 2)) / v1;        // (batch, speakers, D)
    const at::Tensor v2 = w.square().sum(2, true);
    // Weighted unbiased variance, one speaker at a time to keep the (D × frames) temporaries small.
    std::vector<at::Tensor> deviations;
    for (std::int64_t s = 0; s < w.size(1); ++s) {
        const at::Tensor dx2 = (trunkOutput - mean.select(1, s).unsqueeze(2)).square();  // (batch, D, frames)
        deviations.push_back(at::matmul(dx2, w.select(1, s).unsqueeze(2)).squeeze(2));   // (batch, D)
    }
    // For a mask of n ones, v1 and v2 are both n, so the divisor is n − 1, the usual unbiased one.
    // With a single frame only the small term remains, under a zero sum.
    const at::Tensor variance = at::stack(deviations, 1) / (v1 - v2 / v1 + 1e-8);
    const at::Tensor statistics = at::cat({mean, variance.sqrt()}, 2);
    return at::linear(statistics, embedding_.weight, embedding_.bias);
}

at::Tensor SpeakerEmbeddingModel::embed(const at::Tensor& waveforms, const at::Tensor& weights,
                                        std::stop_token stop) const {
    // One window per thread keeps every core busy without a hand-off inside each layer.
    std::vector<at::Tensor> outputs(static_cast<std::size_t>(waveforms.size(0)));
    ComputePool::share(waveforms.size(0), 1, [&](std::int64_t begin, std::int64_t end) {
        // Gradient mode is per thread, so it is switched off inside the task; this also covers
        // features(), which has no guard of its own.
        at::NoGradGuard noGrad;
        for (std::int64_t b = begin; b < end; ++b) {
            // Each window writes only its own slot, so no lock is needed and the results keep
            // batch order whichever thread finishes first.
            outputs[static_cast<std::size_t>(b)] =
                pool(trunk(features(waveforms.narrow(0, b, 1)), stop), weights.narrow(0, b, 1));
        }
    });
    // at::cat rejects an empty list, so an empty batch gets a result with the right trailing
    // dimensions instead.
    return outputs.empty() ? at::empty({0, weights.size(1), dimension()}) : at::cat(outputs);
}

}  // namespace quorvel::platform
