#pragma once

#include <ATen/ATen.h>

namespace quorvel::platform {

// at::linear(input, weight, bias) with its output's columns in blocks shared among the threads of the
// pool in use (ComputePool::share). On one thread it is the whole product at once; on more, the
// blocks are products of their own, which BLAS may sum in another order, so some values differ from
// the whole product's in their last bits (a few in a million). The blocks depend only on the shapes
// and the pool's size, never on which thread takes which: a result is the same from run to run.
// input (…, in), weight (out, in), bias (out).
at::Tensor sharedLinear(const at::Tensor& input, const at::Tensor& weight, const at::Tensor& bias);

}  // namespace quorvel::platform
