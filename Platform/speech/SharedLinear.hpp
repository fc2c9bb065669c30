#pragma once

#include <ATen/ATen.h>

namespace quorvel::platform {

// at::linear(input, weight, bias) with its output's columns in blocks shared among the threads of the
// pool in use (ComputePool::share); every value is summed as one product of the whole computes it.
// input (…, in), weight (out, in), bias (out).
at::Tensor sharedLinear(const at::Tensor& input, const at::Tensor& weight, const at::Tensor& bias);

}  // namespace quorvel::platform
