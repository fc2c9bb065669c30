#include "Platform/speech/diarization/OnnxConstantFolding.hpp"

#include "Platform/speech/ModelLoadError.hpp"

#include <ATen/ExpandUtils.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace quorvel::platform::OnnxConstantFolding {
namespace {

// A model file is untrusted: the values it computes may neither outgrow what weights need nor chain
// deeper than the stack holds.
constexpr std::int64_t maxElements = std::int64_t{1} << 26;
constexpr std::size_t maxDepth = 10'000;

std::int64_t checkedElements(at::IntArrayRef shape) {
    std::int64_t count = 1;
    for (std::int64_t size : shape) {
        if (size < 0 || (size > 0 && count > maxElements / size)) throw std::invalid_argument("a value too large");
        count *= size;
    }
    if (count > maxElements) throw std::invalid_argument("a value too large");
    return count;
}

std::vector<std::int64_t> integers(const at::Tensor& tensor) {
    const at::Tensor values = tensor.to(at::kLong).contiguous().flatten();
    return {values.data_ptr<std::int64_t>(), values.data_ptr<std::int64_t>() + values.numel()};
}

std::int64_t attribute(const OnnxNode& node, const std::string& name, std::int64_t fallback) {
    auto found = node.ints.find(name);
    return found == node.ints.end() ? fallback : found->second;
}

std::int64_t normalizedAxis(std::int64_t axis, std::int64_t rank) { return axis < 0 ? axis + rank : axis; }

// ONNX's Slice: negative indices count from the end; starts and ends are clamped to the dimension.
at::Tensor slice(at::Tensor data, const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& ends,
                 std::vector<std::int64_t> axes, std::vector<std::int64_t> steps) {
    if (axes.empty()) {
        for (std::size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<std::int64_t>(i));
    }
    steps.resize(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size()) throw std::invalid_argument("ragged Slice");
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t axis = normalizedAxis(axes[i], data.dim()), size = data.size(axis), step = steps[i];
        if (step == 0) throw std::invalid_argument("Slice with a step of zero");
        auto resolve = [&](std::int64_t index, std::int64_t low, std::int64_t high) {
            index = std::clamp(index, -size - 1, size + 1);  // no overflow for the exporters' "infinite" ends
            return std::clamp(index < 0 ? index + size : index, low, high);
        };
        const std::int64_t start = step > 0 ? resolve(starts[i], 0, size) : resolve(starts[i], 0, size - 1);
        const std::int64_t end = step > 0 ? resolve(ends[i], 0, size) : resolve(ends[i], -1, size - 1);
        const std::int64_t count = std::max<std::int64_t>(0, (end - start + step + (step > 0 ? -1 : 1)) / step);
        data = data.index_select(axis, start + step * at::arange(count, at::kLong));
    }
    return data;
}

at::Tensor gather(const at::Tensor& data, const at::Tensor& indices, std::int64_t axis) {
    axis = normalizedAxis(axis, data.dim());
    at::Tensor index = indices.to(at::kLong);
    index = at::where(index < 0, index + data.size(axis), index);
    std::vector<std::int64_t> shape(data.sizes().begin(), data.sizes().begin() + axis);
    shape.insert(shape.end(), indices.sizes().begin(), indices.sizes().end());
    shape.insert(shape.end(), data.sizes().begin() + axis + 1, data.sizes().end());
    return data.index_select(axis, index.flatten()).reshape(shape);
}

at::ScalarType castTarget(std::int64_t onnxType) {
    switch (onnxType) {
        case 1: return at::kFloat;
        case 6: return at::kInt;
        case 7: return at::kLong;
        case 9: return at::kBool;
        case 11: return at::kDouble;
        default: throw std::invalid_argument("Cast to ONNX type " + std::to_string(onnxType));
    }
}

// The operator's output, or nothing for an operator outside the set covered. Inputs left out have
// undefined tensors.
std::optional<at::Tensor> evaluateOperator(const OnnxNode& node, const std::vector<at::Tensor>& in) {
    using Unary = at::Tensor (*)(const at::Tensor&);
    static const std::map<std::string, Unary> unary = {
        {"Abs", at::abs}, {"Neg", at::neg},     {"Sin", at::sin},     {"Cos", at::cos},
        {"Exp", at::exp}, {"Log", at::log},     {"Sqrt", at::sqrt},   {"Reciprocal", at::reciprocal},
        {"Floor", at::floor}, {"Ceil", at::ceil}, {"Identity", [](const at::Tensor& x) { return x; }}};
    using Binary = std::function<at::Tensor(const at::Tensor&, const at::Tensor&)>;
    static const std::map<std::string, Binary> binary = {
        {"Add", [](const at::Tensor& a, const at::Tensor& b) { return a + b; }},
        {"Sub", [](const at::Tensor& a, const at::Tensor& b) { return a - b; }},
        {"Mul", [](const at::Tensor& a, const at::Tensor& b) { return a * b; }},
        {"Div",
         [](const at::Tensor& a, const at::Tensor& b) {
             return a.is_floating_point() ? a / b : at::div(a, b, "trunc");  // integers truncate
         }},
        {"Pow", [](const at::Tensor& a, const at::Tensor& b) { return at::pow(a, b); }},
        {"MatMul", [](const at::Tensor& a, const at::Tensor& b) { return at::matmul(a, b); }}};
    auto input = [&](std::size_t i) -> const at::Tensor& {
        static const at::Tensor none;
        return i < in.size() ? in[i] : none;
    };
    auto listOrInput = [&](const std::string& name, std::size_t i) {
        if (input(i).defined()) return integers(input(i));
        auto found = node.intLists.find(name);
        return found == node.intLists.end() ? std::vector<std::int64_t>{} : found->second;
    };

    const std::string& op = node.opType;
    if (auto found = unary.find(op); found != unary.end()) return found->second(input(0));
    if (auto found = binary.find(op); found != binary.end()) {
        if (op == "MatMul") {
            if (input(0).dim() < 1 || input(1).dim() < 1) throw std::invalid_argument("MatMul of a scalar");
            checkedElements({input(0).numel() / std::max<std::int64_t>(1, input(0).size(-1)),
                             input(1).size(-1)});
        } else {
            checkedElements(at::infer_size(input(0).sizes(), input(1).sizes()));
        }
        return found->second(input(0), input(1));
    }
    if (op == "Clip") {
        auto bound = [&](std::size_t i, const char* name) -> c10::optional<at::Scalar> {
            if (input(i).defined()) return input(i).item();
            if (auto found = node.floats.find(name); found != node.floats.end()) return found->second;
            return c10::nullopt;
        };
        return at::clamp(input(0), bound(1, "min"), bound(2, "max"));
    }
    if (op == "Concat") {
        std::vector<at::Tensor> parts(in.begin(), in.end());
        return at::cat(parts, attribute(node, "axis", 0));
    }
    if (op == "Reshape") {
        std::vector<std::int64_t> shape = integers(input(1));
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 0 && attribute(node, "allowzero", 0) == 0) shape[i] = input(0).size(static_cast<std::int64_t>(i));
        }
        return input(0).reshape(shape);
    }
    if (op == "Unsqueeze") {
        std::vector<std::int64_t> axes = listOrInput("axes", 1);
        const auto rank = static_cast<std::int64_t>(input(0).dim() + axes.size());
        for (auto& axis : axes) axis = normalizedAxis(axis, rank);
        std::sort(axes.begin(), axes.end());
        at::Tensor result = input(0);
        for (std::int64_t axis : axes) result = result.unsqueeze(axis);
        return result;
    }
    if (op == "Squeeze") {
        std::vector<std::int64_t> axes = listOrInput("axes", 1);
        if (axes.empty()) return input(0).squeeze();
        for (auto& axis : axes) axis = normalizedAxis(axis, input(0).dim());
        std::sort(axes.rbegin(), axes.rend());
        at::Tensor result = input(0);
        for (std::int64_t axis : axes) result = result.squeeze(axis);
        return result;
    }
    if (op == "Slice") {
        return slice(input(0), listOrInput("starts", 1), listOrInput("ends", 2), listOrInput("axes", 3),
                     listOrInput("steps", 4));
    }
    if (op == "Gather") return gather(input(0), input(1), attribute(node, "axis", 0));
    if (op == "Transpose") {
        auto found = node.intLists.find("perm");
        if (found != node.intLists.end()) return input(0).permute(found->second);
        std::vector<std::int64_t> reversed(static_cast<std::size_t>(input(0).dim()));
        for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = static_cast<std::int64_t>(reversed.size() - 1 - i);
        return input(0).permute(reversed);
    }
    if (op == "Cast") return input(0).to(castTarget(attribute(node, "to", 1)));
    if (op == "Shape") {
        const auto rank = input(0).dim();
        const std::int64_t start = std::clamp(normalizedAxis(attribute(node, "start", 0), rank), std::int64_t{0}, rank);
        const std::int64_t end = std::clamp(normalizedAxis(attribute(node, "end", rank), rank), start, rank);
        return at::tensor(std::vector<std::int64_t>(input(0).sizes().begin() + start, input(0).sizes().begin() + end),
                          at::kLong);
    }
    if (op == "ConstantOfShape") {
        const std::vector<std::int64_t> shape = integers(input(0));
        checkedElements(shape);
        if (auto found = node.ints.find("value"); found != node.ints.end()) return at::full(shape, found->second, at::kLong);
        auto found = node.floats.find("value");
        return at::full(shape, found == node.floats.end() ? 0.0 : found->second, at::kFloat);
    }
    if (op == "Expand") {
        const auto shape = at::infer_size(input(0).sizes(), integers(input(1)));
        checkedElements(shape);
        return input(0).expand(shape).contiguous();
    }
    if (op == "Range") {
        const double start = input(0).item<double>(), limit = input(1).item<double>(), delta = input(2).item<double>();
        const double count = delta == 0 ? 0 : std::ceil((limit - start) / delta);
        if (!(count <= static_cast<double>(maxElements))) throw std::invalid_argument("a value too large");
        return at::arange(input(0).item(), input(1).item(), input(2).item(), input(0).scalar_type());
    }
    return std::nullopt;
}

class Folder {
public:
    explicit Folder(const OnnxModel& model) : model_(model) {}

    at::Tensor value(const std::string& name) {
        if (const at::Tensor* stored = model_.constant(name)) return *stored;
        if (auto found = done_.find(name); found != done_.end()) return found->second;
        const OnnxNode* node = model_.producer(name);
        if (!node) {
            throw ModelLoadError("The model file " + model_.sourceName() + " computes '" + name +
                                 "' from the network's input, where stored weights are expected.");
        }
        if (pending_.size() >= maxDepth) {
            throw ModelLoadError("The model file " + model_.sourceName() + " computes '" + name +
                                 "' through too many steps.");
        }
        if (!pending_.insert(name).second) {
            throw ModelLoadError("The model file " + model_.sourceName() + " is corrupt: '" + name +
                                 "' is computed from itself.");
        }
        std::vector<at::Tensor> inputs;
        for (const std::string& input : node->inputs) inputs.push_back(input.empty() ? at::Tensor() : value(input));
        std::optional<at::Tensor> result;
        try {
            at::NoGradGuard noGrad;
            if (node->outputs.size() == 1) result = evaluateOperator(*node, inputs);
        } catch (const std::exception& error) {
            throw ModelLoadError("The model file " + model_.sourceName() + " computes '" + name + "' with an invalid " +
                                 node->opType + ": " + firstLine(error.what()));
        }
        if (!result) {
            throw ModelLoadError("The model file " + model_.sourceName() + " computes '" + name + "' with the operator " +
                                 node->opType + ", which the reader cannot evaluate.");
        }
        pending_.erase(name);
        return done_[name] = *result;
    }

private:
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    const OnnxModel& model_;
    std::map<std::string, at::Tensor> done_;
    std::set<std::string> pending_;  // a value that needs itself is a corrupt graph
};

}  // namespace

at::Tensor value(const OnnxModel& model, const std::string& name) { return Folder(model).value(name); }

bool isConstant(const OnnxModel& model, const std::string& name) {
    std::map<std::string, bool> known;
    std::size_t depth = 0;
    std::function<bool(const std::string&)> constant = [&](const std::string& value) {
        if (model.constant(value)) return true;
        if (auto found = known.find(value); found != known.end()) return found->second;
        known[value] = false;  // also ends a cycle
        const OnnxNode* node = model.producer(value);
        bool result = node != nullptr && depth < maxDepth;  // a chain too deep is no stored weight
        ++depth;
        for (std::size_t i = 0; result && node && i < node->inputs.size(); ++i) {
            result = node->inputs[i].empty() || constant(node->inputs[i]);
        }
        --depth;
        return known[value] = result;
    };
    return constant(name);
}

}  // namespace quorvel::platform::OnnxConstantFolding
