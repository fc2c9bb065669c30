#pragma once

#include <ATen/ATen.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel::platform {

// The tensors of one safetensors file, read and checked in full before any is used. Floating-point
// entries (F16, BF16, F32, F64) become fp32, or fp16 when asked; integer and Boolean entries keep
// their type. A file that is truncated or whose header does not describe its data exactly throws
// ModelLoadError.
class SafeTensors {
public:
    enum class Floats { single, half };

    // With Floats::half, each wider entry is narrowed as it is read, so the file's fp32 copy is never
    // held whole; a value beyond fp16's range throws ModelLoadError.
    static SafeTensors load(const std::filesystem::path& file, Floats floats = Floats::single);
    // Tensors made in memory (random weights of a real shape, for instance).
    explicit SafeTensors(std::map<std::string, at::Tensor> tensors) : tensors_(std::move(tensors)) {}

    bool contains(const std::string& name) const { return tensors_.contains(name); }
    // Throws ModelLoadError naming the file when the tensor is missing.
    const at::Tensor& tensor(const std::string& name) const;
    // Like tensor(), and also checks the shape.
    const at::Tensor& tensor(const std::string& name, at::IntArrayRef shape) const;
    std::vector<std::string> names() const;
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

    struct Contents {
        std::map<std::string, at::Tensor> tensors;
        std::map<std::string, std::string> metadata;
    };

private:
    SafeTensors() = default;

    std::filesystem::path file_;
    std::map<std::string, at::Tensor> tensors_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace quorvel::platform
