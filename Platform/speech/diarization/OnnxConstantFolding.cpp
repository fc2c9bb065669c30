/*
 * Computes graph values that rest on stored constants alone, so that weights left as chains of
 * operators can be read like stored ones. plan walks back from the wanted name to the constants
 * and lists the producing nodes in dependency order, with a count of the reads of each computed
 * value. value runs that list through evaluateOperator and keeps each result in a map until its
 * last read. isConstant stops after the plan and evaluates nothing. Result shapes are worked out
 * beforehand for operators such as Gather and Expand that can multiply their input, and a failure
 * inside an operator comes out as a ModelLoadError naming the value and the operator.
 */
#include "Platform/speech/diarization/OnnxConstantFolding.hpp"

#include "Platform/speech/ModelLoadError.hpp"

#include <ATen/ExpandUtils.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace quorvel::platform::OnnxConstantFolding {
namespace {

// A model file is untrusted: the values it computes may not outgrow what weights need, one by one
// (the largest weight the readers compute has 262,144 elements), all together, or in rank.
constexpr std::int64_t maxElements = std::int64_t{1} << 24;
// 128 MiB, counted over the results that value holds at one time, not over the model's stored
// tensors.
constexpr std::int64_t maxBytesHeld = std::int64_t{1} << 27;
constexpr std::size_t maxRank = 8;

void checkRank(std::size_t rank) {
    if (rank > maxRank) throw std::invalid_argument("a value of more than " + std::to_string(maxRank) + " dimensions");
}

// Meant to run before the tensor of this shape is allocated. The exceptions thrown here and in the
// operators below are plain ones; value adds the file and value names.
void checkShape(at::IntArrayRef shape) {
    checkRank(shape.size());
    std::int64_t count = 1;
    for (std::int64_t size : shape) {
        // Dividing the limit instead of multiplying the count keeps the test itself from
        // overflowing. With a count of 4096, a size of 4096 passes (2^24 / 4096 = 4096), while
        // 4097 fails because the quotient drops to 4095.
        if (size < 0 || (size > 0 && count > maxElements / size)) throw std::invalid_argument("a value too large");
        count *= size;
    }
    if (count > maxElements) throw std::invalid_argument("a value too large");
}

// A list of axes, indices or sizes: one entry per dimension at most.
std::vector<std::int64_t> dimensionList(const at::Tensor& tensor) {
    // The number of entries is bounded before they are copied, since a list tensor may itself be
    // as large as any other value.
    checkRank(static_cast<std::size_t>(tensor.numel()));
    const at::Tensor values = tensor.to(at::kLong).contiguous().flatten();
    return {values.data_ptr<std::int64_t>(), values.data_ptr<std::int64_t>() + values.numel()};
}

std::int64_t attribute(const OnnxNode& node, const std::string& name, std::int64_t fallback) {
    auto found = node.ints.find(name);
    return found == node.ints.end() ? fallback : found->second;
}

// Maps -1 at rank 4 to 3. The result is not range-checked here: gather and concatShape do that
// themselves, elsewhere ATen rejects a bad axis.
std::int64_t normalizedAxis(std::int64_t axis, std::int64_t rank) { return axis < 0 ? axis + rank : axis; }

// ONNX's Slice: negative indices count from the end; starts and ends are clamped to the dimension.
at::Tensor slice(at::Tensor data, const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& ends,
                 std::vector<std::int64_t> axes, std::vector<std::int64_t> steps) {
    // Without axes, the starts belong to the leading dimensions in order.
    if (axes.empty()) {
        for (std::size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<std::int64_t>(i));
    }
    // Steps left out count as 1.
    steps.resize(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size()) throw std::invalid_argument("ragged Slice");
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The size is read from the data as already cut by the earlier entries.
        const std::int64_t axis = normalizedAxis(axes[i], data.dim()), size = data.size(axis);
        if (steps[i] == 0) throw std::invalid_argument("Slice with a step of zero");
        // A step past the dimension takes one element at most; bounded, the count below cannot overflow.
        const std::int64_t step = std::clamp(steps[i], -size - 1, size + 1);
        auto resolve = [&](std::int64_t index, std::int64_t low, std::int64_t high) {
            index = std::clamp(index, -size - 1, size + 1);  // no overflow for the exporters' "infinite" ends
            return std::clamp(index < 0 ? index + size : index, low, high);
        };
        // Walking backwards, the first element can be at most the last index, and the end, being
        // exclusive, must be able to reach -1 so that element 0 is included.
        const std::int64_t start = step > 0 ? resolve(starts[i], 0, size) : resolve(starts[i], 0, size - 1);
        const std::int64_t end = step > 0 ? resolve(ends[i], 0, size) : resolve(ends[i], -1, size - 1);
        // Rounds the distance up to whole steps. Size 10, start -3, a huge end and step 1 resolve
        // to 7 and 10, so the count is (10 - 7 + 1 - 1) / 1 = 3. Size 5 reversed from -1 with step
        // -1 runs from 4 to -1, and (-1 - 4 - 1 + 1) / -1 = 5 takes all five elements. A start
        // past the end gives zero.
        const std::int64_t count = std::max<std::int64_t>(0, (end - start + step + (step > 0 ? -1 : 1)) / step);
        data = data.index_select(axis, start + step * at::arange(count, at::kLong));
    }
    return data;
}

// The indexed axis is replaced by the whole shape of the indices: data (5, 3) with indices (2, 4)
// along axis 0 gives (2, 4, 3).
at::Tensor gather(const at::Tensor& data, const at::Tensor& indices, std::int64_t axis) {
    axis = normalizedAxis(axis, data.dim());
    if (axis < 0 || axis >= data.dim()) throw std::invalid_argument("Gather along a missing axis");
    std::vector<std::int64_t> shape(data.sizes().begin(), data.sizes().begin() + axis);
    shape.insert(shape.end(), indices.sizes().begin(), indices.sizes().end());
    shape.insert(shape.end(), data.sizes().begin() + axis + 1, data.sizes().end());
    // Repeated indices can make the result far larger than the data, so its shape is checked
    // before index_select allocates it.
    checkShape(shape);
    at::Tensor index = indices.to(at::kLong);
    index = at::where(index < 0, index + data.size(axis), index);
    // index_select takes a flat index list, hence the flattening before and the reshape after; it
    // also rejects indices out of range.
    return data.index_select(axis, index.flatten()).reshape(shape);
}

// Broadcast batch dimensions, then the rows of `a` and the columns of `b` (a vector has neither).
std::vector<std::int64_t> matmulShape(const at::Tensor& a, const at::Tensor& b) {
    if (a.dim() < 1 || b.dim() < 1) throw std::invalid_argument("MatMul of a scalar");
    auto batch = [](const at::Tensor& t) {
        return t.sizes().slice(0, static_cast<std::size_t>(std::max<std::int64_t>(0, t.dim() - 2)));
    };
    // Shapes (2, 1, 3, 4) and (5, 4, 6) have the batch parts (2, 1) and (5), which broadcast to
    // (2, 5); the result is (2, 5, 3, 6). Batch parts that do not broadcast throw here.
    std::vector<std::int64_t> shape = at::infer_size(batch(a), batch(b));
    if (a.dim() >= 2) shape.push_back(a.size(-2));
    if (b.dim() >= 2) shape.push_back(b.size(-1));
    return shape;
}

// Integer division truncates; the one quotient that does not fit (the smallest value by -1) traps.
at::Tensor divide(const at::Tensor& a, const at::Tensor& b) {
    const at::ScalarType type = at::result_type(a, b);
    if (at::isFloatingType(type)) return a / b;
    if (type == at::kLong || type == at::kInt) {
        const std::int64_t smallest =
            type == at::kLong ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
        // Tested on the broadcast pairs, so the smallest value and -1 may occur in the same
        // operands as long as they never meet.
        if (at::logical_and(a == smallest, b == -1).any().item<bool>()) {
            throw std::invalid_argument("an integer division that overflows");
        }
    }
    // Rounds towards zero: -7 by 2 gives -3, where floor division would give -4.
    return at::div(a, b, "trunc");
}

std::vector<std::int64_t> concatShape(const std::vector<at::Tensor>& parts, std::int64_t axis) {
    if (parts.empty() || parts[0].dim() == 0) throw std::invalid_argument("Concat of scalars or of nothing");
    axis = normalizedAxis(axis, parts[0].dim());
    if (axis < 0 || axis >= parts[0].dim()) throw std::invalid_argument("Concat along a missing axis");
    std::vector<std::int64_t> shape = parts[0].sizes().vec();
    // The axis is summed from zero over all parts, the first included. Differences in the other
    // dimensions are left for at::cat to reject.
    shape[static_cast<std::size_t>(axis)] = 0;
    for (const at::Tensor& part : parts) {
        if (part.dim() != parts[0].dim()) throw std::invalid_argument("Concat of different ranks");
        shape[static_cast<std::size_t>(axis)] += part.size(axis);  // each at most maxElements: no overflow
    }
    return shape;
}

// Element types outside this list make the evaluation fail rather than fall back to a similar
// type.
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
        {"Div", divide},
        {"Pow", [](const at::Tensor& a, const at::Tensor& b) { return at::pow(a, b); }},
        {"MatMul", [](const at::Tensor& a, const at::Tensor& b) { return at::matmul(a, b); }}};
    // Lets the operators below ask for an optional input without looking at the input count; the
    // empty tensor is static because a reference to it is returned.
    auto input = [&](std::size_t i) -> const at::Tensor& {
        static const at::Tensor none;
        return i < in.size() ? in[i] : none;
    };
    // Operator sets differ in whether such lists arrive as an input tensor or as an attribute. The
    // input wins when present; with neither, the list is empty and the operator applies its
    // default.
    auto listOrInput = [&](const std::string& name, std::size_t i) {
        if (input(i).defined()) return dimensionList(input(i));
        auto found = node.intLists.find(name);
        if (found == node.intLists.end()) return std::vector<std::int64_t>{};
        checkRank(found->second.size());
        return found->second;
    };
    // concatShape relies on this bound when it adds up sizes.
    for (const at::Tensor& value : in) {
        if (value.defined()) checkShape(value.sizes());  // stored constants too
    }

    const std::string& op = node.opType;
    // These work element by element, so the result has the shape just checked for the input.
    if (auto found = unary.find(op); found != unary.end()) return found->second(input(0));
    if (auto found = binary.find(op); found != binary.end()) {
        // Broadcasting can grow two modest operands: (4096, 1) with (1, 8192) would give 2^25
        // elements and is refused before the operator runs.
        checkShape(op == "MatMul" ? matmulShape(input(0), input(1))
                                  : at::infer_size(input(0).sizes(), input(1).sizes()));
        return found->second(input(0), input(1));
    }
    // Each bound comes from its input if there is one, else from the attribute; a bound found in
    // neither place stays open on that side.
    if (op == "Clip") {
        auto bound = [&](std::size_t i, const char* name) -> c10::optional<at::Scalar> {
            if (input(i).defined()) return input(i).item();
            if (auto found = node.floats.find(name); found != node.floats.end()) return found->second;
            return c10::nullopt;
        };
        return at::clamp(input(0), bound(1, "min"), bound(2, "max"));
    }
    if (op == "Concat") {
        checkShape(concatShape(in, attribute(node, "axis", 0)));
        return at::cat(in, attribute(node, "axis", 0));
    }
    if (op == "Reshape") {
        std::vector<std::int64_t> shape = dimensionList(input(1));
        for (std::size_t i = 0; i < shape.size(); ++i) {
            // A zero copies the input's size at the same position unless allowzero is set: (2, 3,
            // 4) reshaped to (0, -1) becomes (2, -1), and reshape infers 12 for the rest.
            if (shape[i] == 0 && attribute(node, "allowzero", 0) == 0) shape[i] = input(0).size(static_cast<std::int64_t>(i));
        }
        return input(0).reshape(shape);
    }
    if (op == "Unsqueeze") {
        std::vector<std::int64_t> axes = listOrInput("axes", 1);
        // The axes refer to the result, so negative ones are counted from the result's rank, not
        // the input's.
        const auto rank = static_cast<std::int64_t>(input(0).dim() + axes.size());
        checkRank(static_cast<std::size_t>(rank));  // before the loop, which costs the rank per axis
        for (auto& axis : axes) axis = normalizedAxis(axis, rank);
        // Inserted in ascending order, each axis is already at its final position. For (3, 4) with
        // axes {-1, 0} the rank is 4, the sorted axes are {0, 3}, and the shape goes to (1, 3, 4)
        // and then (1, 3, 4, 1).
        std::sort(axes.begin(), axes.end());
        at::Tensor result = input(0);
        for (std::int64_t axis : axes) result = result.unsqueeze(axis);
        return result;
    }
    if (op == "Squeeze") {
        std::vector<std::int64_t> axes = listOrInput("axes", 1);
        // Without axes, all dimensions of size 1 go.
        if (axes.empty()) return input(0).squeeze();
        for (auto& axis : axes) axis = normalizedAxis(axis, input(0).dim());
        // Removed from the back, so that dropping one dimension does not renumber those still to
        // be dropped.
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
        // Without perm, the dimensions are reversed: {2, 1, 0} for rank 3.
        std::vector<std::int64_t> reversed(static_cast<std::size_t>(input(0).dim()));
        for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = static_cast<std::int64_t>(reversed.size() - 1 - i);
        return input(0).permute(reversed);
    }
    if (op == "Cast") return input(0).to(castTarget(attribute(node, "to", 1)));
    if (op == "Shape") {
        const auto rank = input(0).dim();
        const std::int64_t start = std::clamp(normalizedAxis(attribute(node, "start", 0), rank), std::int64_t{0}, rank);
        // The lower clamp is start, so the range copied below can be empty but never run
        // backwards. For (2, 3, 4) with start -2 it covers the sizes {3, 4}.
        const std::int64_t end = std::clamp(normalizedAxis(attribute(node, "end", rank), rank), start, rank);
        return at::tensor(std::vector<std::int64_t>(input(0).sizes().begin() + start, input(0).sizes().begin() + end),
                          at::kLong);
    }
    if (op == "ConstantOfShape") {
        const std::vector<std::int64_t> shape = dimensionList(input(0));
        checkShape(shape);
        // OnnxModel::parse stores the one-element fill tensor as an integer or a real attribute,
        // and which of the two it is decides the element type. Without a fill the result is float
        // zeros.
        if (auto found = node.ints.find("value"); found != node.ints.end()) return at::full(shape, found->second, at::kLong);
        auto found = node.floats.find("value");
        return at::full(shape, found == node.floats.end() ? 0.0 : found->second, at::kFloat);
    }
    if (op == "Expand") {
        const auto shape = at::infer_size(input(0).sizes(), dimensionList(input(1)));
        checkShape(shape);
        // expand only makes a view that repeats its elements through zero strides; contiguous
        // gives the result memory of its own, in line with what bytes counts.
        return input(0).expand(shape).contiguous();
    }
    if (op == "Range") {
        const double start = input(0).item<double>(), limit = input(1).item<double>(), delta = input(2).item<double>();
        const double count = delta == 0 ? 0 : std::ceil((limit - start) / delta);
        // Written as a negated comparison so that a NaN count is refused too. Start 0, limit 10
        // and delta 3 count ceil(10 / 3) = 4 values. A zero delta passes as 0 and is left for
        // at::arange to reject.
        if (!(count <= static_cast<double>(maxElements))) throw std::invalid_argument("a value too large");
        return at::arange(input(0).item(), input(1).item(), input(2).item(), input(0).scalar_type());
    }
    return std::nullopt;
}

// The nodes that compute a value from stored constants, each after the values it needs, found without
// recursion so that a long chain in a hostile file cannot exhaust the stack.
struct Plan {
    struct Step {
        std::string value;
        const OnnxNode* node;
    };
    std::vector<Step> steps;
    // Counted per input slot, so a node that multiplies a value by itself adds two; value
    // subtracts in the same way.
    std::map<std::string, std::size_t> uses;  // how many steps read each computed value
    std::string fault;                        // why the value is no constant; empty when it is
};

// A depth-first walk whose stack is path; a node becomes a step once all its inputs are handled.
// For c = Add(a, b), b = Cos(a) and a = Sin(k) with k stored, the steps are a, b, c and the uses
// are 2 for a and 1 for b. On a fault the steps are incomplete and must not be run.
Plan plan(const OnnxModel& model, const std::string& name) {
    Plan result;
    struct Visit {
        std::string value;
        const OnnxNode* node;
        std::size_t nextInput = 0;
    };
    std::vector<Visit> path;
    std::set<std::string> planned, onPath;  // a value on the path that needs itself is a corrupt graph
    auto enter = [&](const std::string& value) {
        // True means the walk can go on, also when there is nothing to visit. Values already
        // planned are not entered again, so a shared value is computed once.
        if (model.constant(value) || planned.contains(value)) return true;
        if (onPath.contains(value)) {
            result.fault =
                "The model file " + model.sourceName() + " is corrupt: '" + value + "' is computed from itself.";
            return false;
        }
        const OnnxNode* node = model.producer(value);
        if (!node) {
            result.fault = "The model file " + model.sourceName() + " computes '" + value +
                           "' from the network's input, where stored weights are expected.";
            return false;
        }
        path.push_back({value, node});
        onPath.insert(value);
        return true;
    };
    if (!enter(name)) return result;
    while (!path.empty()) {
        // This reference is invalid once enter grows path, which is why the cursor is advanced
        // first and enter comes last in the loop.
        Visit& visit = path.back();
        if (visit.nextInput == visit.node->inputs.size()) {
            onPath.erase(visit.value);
            planned.insert(visit.value);
            result.steps.push_back({visit.value, visit.node});
            path.pop_back();
            continue;
        }
        const std::string input = visit.node->inputs[visit.nextInput++];
        // An empty name marks an optional input that was left out.
        if (input.empty()) continue;
        if (!model.constant(input)) ++result.uses[input];
        if (!enter(input)) return result;
    }
    return result;
}

// ATen's error texts carry a backtrace after the first line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Counts the tensor's own elements, so a view such as a transposed value is charged in full beside
// its source.
std::int64_t bytes(const at::Tensor& tensor) {
    return tensor.numel() * static_cast<std::int64_t>(tensor.element_size());
}

}  // namespace

at::Tensor value(const OnnxModel& model, const std::string& name) {
    // The returned handle shares the model's storage, so callers must not write to it in place.
    if (const at::Tensor* stored = model.constant(name)) return *stored;
    Plan order = plan(model, name);
    if (!order.fault.empty()) throw ModelLoadError(order.fault);
    // Values are dropped after the last step that reads them; what is held at once stays bounded.
    std::map<std::string, at::Tensor> held;
    std::int64_t bytesHeld = 0;
    at::NoGradGuard noGrad;
    for (const auto& [output, node] : order.steps) {
        std::vector<at::Tensor> inputs;
        for (const std::string& input : node->inputs) {
            const at::Tensor* stored = input.empty() ? nullptr : model.constant(input);
            // held.at finds its value because the plan puts producers before readers and a value
            // is dropped only after its last read.
            inputs.push_back(input.empty() ? at::Tensor() : stored ? *stored : held.at(input));
        }
        std::optional<at::Tensor> result;
        try {
            // Nodes with several outputs are treated like unknown operators, since
            // evaluateOperator returns a single tensor.
            if (node->outputs.size() == 1) result = evaluateOperator(*node, inputs);
        } catch (const std::exception& error) {
            throw ModelLoadError("The model file " + model.sourceName() + " computes '" + output +
                                 "' with an invalid " + node->opType + ": " + firstLine(error.what()));
        }
        if (!result) {
            throw ModelLoadError("The model file " + model.sourceName() + " computes '" + output +
                                 "' with the operator " + node->opType + ", which the reader cannot evaluate.");
        }
        // These handles would keep the memory of dropped values alive past the erase below.
        inputs.clear();
        for (const std::string& input : node->inputs) {
            auto found = held.find(input);
            if (found != held.end() && --order.uses[input] == 0) {
                bytesHeld -= bytes(found->second);
                held.erase(found);
            }
        }
        bytesHeld += bytes(*result);
        // Checked after the release, so an input read for the last time here does not count beside
        // the result.
        if (bytesHeld > maxBytesHeld) {
            throw ModelLoadError("The model file " + model.sourceName() + " computes '" + name +
                                 "' through more intermediate values than any weights need.");
        }
        held.emplace(output, std::move(*result));
    }
    // No step reads the wanted value itself, so its use count never reaches zero and it is still
    // held.
    return held.at(name);
}

bool isConstant(const OnnxModel& model, const std::string& name) { return plan(model, name).fault.empty(); }

}  // namespace quorvel::platform::OnnxConstantFolding
