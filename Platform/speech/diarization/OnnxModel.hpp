#pragma once

#include <ATen/ATen.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvel::platform {

// One operator of an ONNX graph, as far as weight lookup needs it.
struct OnnxNode {
    std::string opType;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::map<std::string, std::int64_t> ints;  // integer attributes
    std::map<std::string, double> floats;      // float attributes
    std::map<std::string, std::vector<std::int64_t>> intLists;  // integer list attributes
    bool operator==(const OnnxNode&) const = default;
};

// The graph of an ONNX file with its float and int64 constants (initializers and Constant nodes), read
// by a bounds-checked protobuf reader of our own. We run our own forward pass, so only the operator
// order and the weights matter; anything malformed throws ModelLoadError naming the file.
class OnnxModel {
public:
    static OnnxModel load(const std::filesystem::path& file);
    static OnnxModel parse(std::span<const std::uint8_t> bytes, const std::string& sourceName);

    const std::string& sourceName() const { return sourceName_; }
    // Operators in the file's (topological) order.
    const std::vector<OnnxNode>& nodes() const { return nodes_; }
    std::vector<const OnnxNode*> nodes(const std::string& opType) const;
    // The node that consumes `value` first, or null.
    const OnnxNode* consumer(const std::string& value) const;
    // The node that computes `value`, or null.
    const OnnxNode* producer(const std::string& value) const;

    // Float constants are weights; integer ones (shapes, indices) are only found by constant().
    bool contains(const std::string& name) const { return tensors_.contains(name); }
    const at::Tensor* constant(const std::string& name) const;
    // Throws ModelLoadError when the constant is missing or of another shape.
    const at::Tensor& tensor(const std::string& name) const;
    const at::Tensor& tensor(const std::string& name, at::IntArrayRef shape) const;

private:
    std::string sourceName_;
    std::vector<OnnxNode> nodes_;
    std::map<std::string, std::size_t> producers_;  // the first node that computes each value
    std::map<std::string, at::Tensor> tensors_;
    std::map<std::string, at::Tensor> integers_;
};

// A shape as error texts show it: "[80, 1, 251]".
std::string shapeText(at::IntArrayRef shape);

}  // namespace quorvel::platform
