#pragma once

#include <ATen/ATen.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::platform {

// Products of fp16 matrices with a few fp32 rows, computed in fp32: each 16-bit weight is widened
// in registers as it is read, so a decoder step reads half the bytes that fp32 weights would take.
// AVX-512 and AVX2 with F16C are picked at run time; other processors take a plain loop.
namespace halfkernels {

enum class Activation { none, gelu };

// input [n, in] · weight [out, in]ᵀ + bias [out] (bias may be undefined): [n, out], each value then
// through `activation` (the exact, erf form of GELU) while it is in a register.
at::Tensor linear(const at::Tensor& weight, const at::Tensor& input, const at::Tensor& bias,
                  Activation activation = Activation::none);

// One query [heads · width] over its own keys, held as columns [heads · width, m], and values by
// head [heads, m, width]: a head's values are one block of memory. Narrowed caches will do: only
// their rows need be contiguous.
struct Attention {
    at::Tensor keys;    // fp16
    at::Tensor values;  // fp16
    at::Tensor query;   // fp32
};

// The attention of each query: the softmax of each head's scores weighting its values, [queries,
// heads · width], with the heads of all queries shared among the threads at once. `scores`, when
// given, receives each query's scores [m, heads] before their softmax.
at::Tensor attend(std::span<const Attention> queries, int heads, std::vector<at::Tensor>* scores = nullptr);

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
