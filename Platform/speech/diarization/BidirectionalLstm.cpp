#include "Platform/speech/diarization/BidirectionalLstm.hpp"

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/SharedLinear.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvel::platform {
namespace {

// The recurrence runs on plain loops rather than BLAS: its matrix products are small, and OpenBLAS
// serialises calls made from several threads at once. Debian builds for baseline x86-64, so the hot
// loops get a second, AVX2 and FMA version that is picked at run time.
#define QUORVEL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))

// e^x within a few parts per million (sigmoid and tanh within 2e-7), in a form the compiler
// vectorizes: 2^n by the exponent bits and 2^f, f in [-0.5, 0.5], by its Taylor polynomial.
inline float exponential(float x) {
    x = std::min(std::max(x, -87.0f), 88.0f);
    const float t = x * 1.44269504f;
    const float n = (t + 12582912.0f) - 12582912.0f;  // round to nearest
    const float f = (t - n) * 0.693147181f;
    const float p =
        1.0f + f * (1.0f + f * (0.5f + f * (1.66666667e-1f + f * (4.16666667e-2f + f * (8.33333333e-3f + f * 1.38888889e-3f)))));
    return p * std::bit_cast<float>((static_cast<std::int32_t>(n) + 127) << 23);
}

inline float sigmoid(float x) { return 1.0f / (1.0f + exponential(-x)); }
inline float hyperbolicTangent(float x) { return 2.0f / (1.0f + exponential(-2.0f * x)) - 1.0f; }

// Eight floats (two SSE registers on baseline x86-64), loaded from any float address.
using Vector = float __attribute__((vector_size(32), aligned(4), may_alias));
constexpr std::int64_t blockWidth = 16;

// gates = projected + state · recurrent for Rows sequences and gate columns [column, column + 16),
// accumulated in registers so that each row of the weights is loaded once for all the sequences.
template <int Rows>
[[gnu::always_inline]] inline void productBlock(const float* projected, std::int64_t projectedStride,
                                                const float* state, const float* recurrent, float* gates,
                                                std::int64_t hidden, std::int64_t column) {
    const std::int64_t width = 4 * hidden;
    auto at = [](const float* p) { return reinterpret_cast<const Vector*>(p); };
    Vector sums[Rows][2];
    for (int r = 0; r < Rows; ++r) {
        sums[r][0] = at(projected + r * projectedStride + column)[0];
        sums[r][1] = at(projected + r * projectedStride + column)[1];
    }
    for (std::int64_t k = 0; k < hidden; ++k) {
        const Vector* weights = at(recurrent + k * width + column);
        const Vector low = weights[0], high = weights[1];
        for (int r = 0; r < Rows; ++r) {
            const float a = state[r * hidden + k];
            sums[r][0] += a * low;
            sums[r][1] += a * high;
        }
    }
    for (int r = 0; r < Rows; ++r) {
        auto* out = reinterpret_cast<Vector*>(gates + r * width + column);
        out[0] = sums[r][0];
        out[1] = sums[r][1];
    }
}

// gates[r] = projected[r] + state[r] · recurrent for each of `rows` sequences; recurrent is (H, 4H).
QUORVEL_VECTOR_CLONES
void recurrentProduct(const float* projected, std::int64_t projectedStride, const float* state,
                      const float* recurrent, float* gates, std::int64_t rows, std::int64_t hidden) {
    const std::int64_t width = 4 * hidden;
    for (std::int64_t column = 0; column < width; column += blockWidth) {
        std::int64_t r = 0;
        for (; r + 4 <= rows; r += 4) {
            productBlock<4>(projected + r * projectedStride, projectedStride, state + r * hidden, recurrent,
                            gates + r * width, hidden, column);
        }
        for (; r < rows; ++r) {
            productBlock<1>(projected + r * projectedStride, projectedStride, state + r * hidden, recurrent,
                            gates + r * width, hidden, column);
        }
    }
}

// One step of the cell for `rows` sequences, gates in ONNX order (input, output, forget, cell); the new
// state is written to `state` and to `output` (rows apart by outputStride).
QUORVEL_VECTOR_CLONES
void cellStep(const float* gates, float* cell, float* state, float* output, std::int64_t outputStride,
              std::int64_t rows, std::int64_t hidden) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* __restrict g = gates + r * 4 * hidden;
        float* __restrict c = cell + r * hidden;
        float* __restrict h = state + r * hidden;
        for (std::int64_t j = 0; j < hidden; ++j) {
            const float input = sigmoid(g[j]), out = sigmoid(g[hidden + j]), forget = sigmoid(g[2 * hidden + j]);
            c[j] = forget * c[j] + input * hyperbolicTangent(g[3 * hidden + j]);
            h[j] = out * hyperbolicTangent(c[j]);
        }
        std::memcpy(output + r * outputStride, h, hidden * 4);
    }
}

}  // namespace

void BidirectionalLstm::addLayer(const at::Tensor& w, const at::Tensor& r, const at::Tensor& b) {
    const std::int64_t gates = r.size(1);
    if (gates % blockWidth != 0) throw std::invalid_argument("LSTM hidden sizes must be multiples of 4");
    Layer layer;
    layer.inputWeights = at::cat({w[0], w[1]}, 0).t().contiguous();
    layer.bias = at::cat({b[0].narrow(0, 0, gates) + b[0].narrow(0, gates, gates),
                          b[1].narrow(0, 0, gates) + b[1].narrow(0, gates, gates)});
    for (int direction = 0; direction < 2; ++direction) layer.recurrentWeights.push_back(r[direction].t().contiguous());
    layers_.push_back(std::move(layer));
}

at::Tensor BidirectionalLstm::forward(const at::Tensor& x) const {
    at::NoGradGuard noGrad;
    at::Tensor output = x.to(at::kFloat).contiguous();
    for (const Layer& layer : layers_) output = runLayer(layer, output);
    return output;
}

at::Tensor BidirectionalLstm::runLayer(const Layer& layer, const at::Tensor& x) const {
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const std::int64_t hidden = layer.recurrentWeights[0].size(0), width = 4 * hidden;
    // The input side of every step in one large product: (time, batch, direction, 4H).
    const at::Tensor projected =
        sharedLinear(x.reshape({steps * batch, x.size(2)}), layer.inputWeights.t(), layer.bias);
    at::Tensor output = at::empty({steps, batch, 2 * hidden}, x.options());
    if (steps == 0 || batch == 0) return output;

    // Tasks: each direction of each slice of the batch, so that every thread gets one.
    const std::int64_t slices = std::min<std::int64_t>(batch, std::max(1, (ComputePool::sharingThreads() + 1) / 2));
    const std::int64_t rowsPerSlice = (batch + slices - 1) / slices;
    const float* projectedData = projected.data_ptr<float>();
    float* outputData = output.data_ptr<float>();
    ComputePool::share(2 * slices, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
            const std::int64_t direction = task % 2, first = (task / 2) * rowsPerSlice;
            const std::int64_t rows = std::min(rowsPerSlice, batch - first);
            if (rows <= 0) continue;
            const float* recurrent = layer.recurrentWeights[static_cast<std::size_t>(direction)].data_ptr<float>();
            std::vector<float> gates(static_cast<std::size_t>(rows * width));
            std::vector<float> cell(static_cast<std::size_t>(rows * hidden), 0.0f);
            std::vector<float> state(static_cast<std::size_t>(rows * hidden), 0.0f);
            for (std::int64_t s = 0; s < steps; ++s) {
                const std::int64_t t = direction == 0 ? s : steps - 1 - s;
                recurrentProduct(projectedData + ((t * batch + first) * 2 + direction) * width, 2 * width, state.data(),
                                 recurrent, gates.data(), rows, hidden);
                cellStep(gates.data(), cell.data(), state.data(),
                         outputData + (t * batch + first) * 2 * hidden + direction * hidden, 2 * hidden, rows, hidden);
            }
        }
    });
    return output;
}

}  // namespace quorvel::platform
