/*
 * Recovers layer weights from the operators of a graph, following node order and the links between
 * outputs and inputs. linear skips nodes that do not look like a layer, whereas convolutions
 * throws when a Conv has no usable weights. Both fold the operators that follow a layer into its
 * weight and bias, so a caller gets one plain affine step per layer. The shapes found are left for
 * the caller to compare through expectShape.
 */
#include "Platform/speech/diarization/OnnxLayers.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/diarization/OnnxConstantFolding.hpp"

namespace quorvel::platform::OnnxLayers {
namespace {

std::int64_t attribute(const OnnxNode& node, const std::string& name, std::int64_t fallback) {
    auto found = node.ints.find(name);
    return found == node.ints.end() ? fallback : found->second;
}

double real(const OnnxNode& node, const std::string& name, double fallback) {
    auto found = node.floats.find(name);
    return found == node.floats.end() ? fallback : found->second;
}

}  // namespace

void expectShape(const OnnxModel& model, const at::Tensor& tensor, at::IntArrayRef shape, const std::string& layer) {
    if (tensor.sizes() != shape) {
        throw ModelLoadError("The model file " + model.sourceName() + " does not match the expected network: " + layer +
                             " has the shape " + shapeText(tensor.sizes()) + " where " + shapeText(shape) +
                             " is expected.");
    }
}

std::vector<LayerWeights> linear(const OnnxModel& model) {
    std::vector<LayerWeights> layers;
    for (const OnnxNode& node : model.nodes()) {
        const bool gemm = node.opType == "Gemm" && node.inputs.size() >= 2;
        const bool matmul = node.opType == "MatMul" && node.inputs.size() == 2;
        if (!(gemm || matmul) || !model.contains(node.inputs[1]) || node.outputs.empty()) continue;
        // A product whose left side is constant too does not act on the network's data.
        if (OnnxConstantFolding::isConstant(model, node.inputs[0])) continue;  // part of a weight's computation
        at::Tensor weight = model.tensor(node.inputs[1]);
        if (weight.dim() != 2) continue;
        // The stored matrix is (in, out) for MatMul and for Gemm without transB; with transB it is
        // already (out, in). The bias below takes its length from the first dimension, so this
        // must come first.
        if (matmul || attribute(node, "transB", 0) == 0) weight = weight.t();
        at::Tensor bias = at::zeros({weight.size(0)}, at::kFloat);
        if (gemm) {
            // Gemm computes alpha * A * B + beta * C, so its factors can be moved into the weight
            // and the bias.
            weight = weight * real(node, "alpha", 1.0);
            if (node.inputs.size() >= 3 && model.contains(node.inputs[2])) {
                bias = bias + model.tensor(node.inputs[2]) * real(node, "beta", 1.0);
            }
        }
        // Constant vectors added or subtracted straight after, such as a bias or a mean embedding.
        std::string output = node.outputs[0];
        // Each pass moves to the output of the node just folded: a MatMul followed by Add b and
        // Sub m ends with the bias b - m. The walk stops at the first reader that is no constant
        // shift of the layer's width.
        for (const OnnxNode* next = model.consumer(output);
             next && (next->opType == "Add" || next->opType == "Sub") && next->inputs.size() == 2 && !next->outputs.empty();
             next = model.consumer(output)) {
            // The constant may stand on either side of an Add.
            const bool first = next->inputs[0] == output;
            const std::string& other = next->inputs[first ? 1 : 0];
            if (!model.contains(other) || model.tensor(other).numel() != bias.numel()) break;
            if (next->opType == "Sub" && !first) break;  // c - x is no shift
            // Exporters may keep the vector as (1, out); flattened, it adds to the bias without
            // changing its rank.
            const at::Tensor shift = model.tensor(other).reshape({-1});
            bias = next->opType == "Add" ? bias + shift : bias - shift;
            output = next->outputs[0];
        }
        // A transposed weight is only a view, and contiguous lays it out row by row.
        layers.push_back({weight.contiguous(), bias.contiguous()});
    }
    return layers;
}

std::vector<LayerWeights> convolutions(const OnnxModel& model) {
    std::vector<LayerWeights> layers;
    for (const OnnxNode* conv : model.nodes("Conv")) {
        const OnnxNode& node = *conv;
        if (node.inputs.size() < 2) {
            throw ModelLoadError("The model file " + model.sourceName() +
                                 " does not match the expected network: a convolution has no weights.");
        }
        // Stored, or computed from stored parameters as SincNet's filters are.
        at::Tensor weight = OnnxConstantFolding::value(model, node.inputs[1]).to(at::kFloat).contiguous();
        at::Tensor bias = node.inputs.size() >= 3 && !node.inputs[2].empty() ? model.tensor(node.inputs[2])
                                                                             : at::zeros({weight.size(0)}, at::kFloat);
        const OnnxNode* norm = node.outputs.empty() ? nullptr : model.consumer(node.outputs[0]);
        if (norm && norm->opType == "BatchNormalization" && norm->inputs.size() == 5) {
            const at::Tensor& scale = model.tensor(norm->inputs[1], {weight.size(0)});
            const at::Tensor& shift = model.tensor(norm->inputs[2], {weight.size(0)});
            const at::Tensor& mean = model.tensor(norm->inputs[3], {weight.size(0)});
            const at::Tensor& variance = model.tensor(norm->inputs[4], {weight.size(0)});
            auto epsilon = norm->floats.find("epsilon");
            // Normalising y gives (y - mean) * factor + shift. With y = weight * x + bias, the
            // weight is scaled by factor and the bias becomes (bias - mean) * factor + shift.
            // Leaving epsilon aside, scale 2 and variance 0.25 give factor 4; weight 3, bias 2,
            // mean 1 and shift 3 then become weight 12 and bias 7.
            const at::Tensor factor =
                scale / (variance + (epsilon == norm->floats.end() ? 1e-5 : epsilon->second)).sqrt();
            // Shaped (out, 1, ...), the factor scales whole output channels; as a plain vector it
            // would broadcast along the last axis, the kernel.
            std::vector<std::int64_t> perChannel(static_cast<std::size_t>(weight.dim()), 1);
            perChannel[0] = weight.size(0);
            weight = weight * factor.reshape(perChannel);
            bias = (bias - mean) * factor + shift;
        }
        layers.push_back({weight.contiguous(), bias.contiguous()});
    }
    return layers;
}

}  // namespace quorvel::platform::OnnxLayers
