#pragma once

#include "Platform/speech/diarization/OnnxModel.hpp"

#include <ATen/ATen.h>

#include <string>

namespace quorvel::platform::OnnxConstantFolding {

// The value `name` of the graph when it depends on stored constants only: the constant itself, or what
// the operators that compute it from constants give (exporters leave such chains in place when their
// own folding does not know an operator, as with SincNet's filters built with Sin and Cos). Covers the
// element-wise, shape and indexing operators such chains use; throws ModelLoadError naming the
// operator otherwise, when the value depends on the network's input, or when the values computed on
// the way outgrow what weights need (in elements, rank or bytes held at once).
at::Tensor value(const OnnxModel& model, const std::string& name);

// Whether the value `name` depends on stored constants only (operators included, covered or not).
bool isConstant(const OnnxModel& model, const std::string& name);

}  // namespace quorvel::platform::OnnxConstantFolding
