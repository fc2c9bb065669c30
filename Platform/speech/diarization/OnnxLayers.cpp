#include "Platform/speech/diarization/OnnxLayers.hpp"

#include "Platform/speech/ModelLoadError.hpp"

#include <sstream>

namespace quorvel::platform::OnnxLayers {
namespace {

std::string shapeText(at::IntArrayRef shape) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << ']';
    return out.str();
}

std::int64_t attribute(const OnnxNode& node, const std::string& name, std::int64_t fallback) {
    auto found = node.ints.find(name);
    return found == node.ints.end() ? fallback : found->second;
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
        if (node.opType == "Gemm" && node.inputs.size() >= 2 && model.contains(node.inputs[1])) {
            at::Tensor weight = model.tensor(node.inputs[1]);
            if (weight.dim() != 2) continue;
            if (attribute(node, "transB", 0) == 0) weight = weight.t();
            at::Tensor bias = node.inputs.size() >= 3 && model.contains(node.inputs[2])
                                  ? model.tensor(node.inputs[2])
                                  : at::zeros({weight.size(0)}, at::kFloat);
            layers.push_back({weight.contiguous(), bias});
        } else if (node.opType == "MatMul" && node.inputs.size() == 2 && model.contains(node.inputs[1])) {
            const at::Tensor& weight = model.tensor(node.inputs[1]);
            if (weight.dim() != 2) continue;
            at::Tensor bias = at::zeros({weight.size(1)}, at::kFloat);
            const OnnxNode* add = model.consumer(node.outputs.at(0));
            if (add && add->opType == "Add") {
                for (const std::string& input : add->inputs) {
                    if (input != node.outputs[0] && model.contains(input)) bias = model.tensor(input);
                }
            }
            layers.push_back({weight.t().contiguous(), bias});
        }
    }
    return layers;
}

std::vector<LayerWeights> convolutions(const OnnxModel& model) {
    std::vector<LayerWeights> layers;
    for (const OnnxNode* conv : model.nodes("Conv")) {
        const OnnxNode& node = *conv;
        if (node.inputs.size() < 2 || !model.contains(node.inputs[1])) {
            throw ModelLoadError("The model file " + model.sourceName() +
                                 " does not match the expected network: a convolution has no stored weights.");
        }
        at::Tensor weight = model.tensor(node.inputs[1]);
        at::Tensor bias = node.inputs.size() >= 3 && !node.inputs[2].empty() ? model.tensor(node.inputs[2])
                                                                             : at::zeros({weight.size(0)}, at::kFloat);
        const OnnxNode* norm = node.outputs.empty() ? nullptr : model.consumer(node.outputs[0]);
        if (norm && norm->opType == "BatchNormalization" && norm->inputs.size() == 5) {
            const at::Tensor& scale = model.tensor(norm->inputs[1], {weight.size(0)});
            const at::Tensor& shift = model.tensor(norm->inputs[2], {weight.size(0)});
            const at::Tensor& mean = model.tensor(norm->inputs[3], {weight.size(0)});
            const at::Tensor& variance = model.tensor(norm->inputs[4], {weight.size(0)});
            auto epsilon = norm->floats.find("epsilon");
            const at::Tensor factor =
                scale / (variance + (epsilon == norm->floats.end() ? 1e-5 : epsilon->second)).sqrt();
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
