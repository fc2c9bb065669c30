#pragma once

#include <ATen/ATen.h>

namespace quorvel::platform {

// Products of fp16 matrices with a few fp32 rows, computed in fp32: each 16-bit weight is widened
// in registers as it is read, so a decoder step reads half the bytes that fp32 weights would take.
// AVX-512 and AVX2 with F16C are picked at run time; other processors take a plain loop.
namespace halfkernels {

// input [n, in] · weight [out, in]ᵀ + bias [out] (bias may be undefined): [n, out].
at::Tensor linear(const at::Tensor& weight, const at::Tensor& input, const at::Tensor& bias);

// Attention of one query [heads · width] over keys and values [m, heads · width]: the softmax of
// each head's scores weighting its values, [heads · width]. `scores` receives the scores [m, heads]
// before their softmax.
at::Tensor attend(const at::Tensor& keys, const at::Tensor& values, const at::Tensor& query, int heads,
                  at::Tensor& scores);

// The instruction set the kernels run on here: "avx512", "avx2" or "plain".
const char* variant();

}  // namespace halfkernels
}  // namespace quorvel::platform
