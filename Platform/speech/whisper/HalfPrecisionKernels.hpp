#pragma once

#include <ATen/ATen.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::platform {

// Products of fp16 matrices with a few fp32 rows, computed in fp32: each 16-bit weight is widened
// in registers as it is read, so a decoder step reads half the bytes that fp32 weights would take.
// With them, the rest of a decoder step that ATen would run one small operation at a time.
// AVX-512 and AVX2 with F16C are picked at run time; other processors take a plain loop.
namespace halfkernels {

enum class Activation { none, gelu };

// input [n, in] · weight [out, in]ᵀ + bias [out] (bias may be undefined): [n, out], each value then
// through `activation` (the exact, erf form of GELU) while it is in a register.
at::Tensor linear(const at::Tensor& weight, const at::Tensor& input, const at::Tensor& bias,
                  Activation activation = Activation::none);

// One query's cache: keys as columns [heads · width, capacity] and values by head [heads, capacity,
// width] (a head's values are one block of memory), of which the first `positions` are attended.
// Only the caches' rows need be contiguous.
struct Cache {
    const at::Tensor* keys;    // fp16
    const at::Tensor* values;  // fp16
    std::int64_t positions;
};

// The attention of each of `queries` [n, heads · width] (fp32) over its own cache: the softmax of
// each head's scores weighting its values, [n, heads · width], with the heads of all queries shared
// among the threads at once. `scores`, when given, receives each query's scores [positions, heads]
// before their softmax.
at::Tensor attend(const at::Tensor& queries, std::span<const Cache> caches, int heads,
                  std::vector<at::Tensor>* scores = nullptr);

// Layer norm over the last dimension of fp32 `input`: ATen's takes longer to set up than a decoder
// step's few rows take to normalise.
at::Tensor layerNorm(const at::Tensor& input, const at::Tensor& scale, const at::Tensor& shift, double epsilon);

// to[i · stride] = fp16 of from[i] for i < count, rounded to the nearest as ATen rounds: a cache
// takes its new row or column without an ATen operation of its own.
void narrow(const float* from, std::int64_t count, at::Half* to, std::int64_t stride);

// The instruction set the kernels run on here: "avx512", "avx2" or "plain".
const char* variant();

}  // namespace halfkernels
}  // namespace quorvel::platform
