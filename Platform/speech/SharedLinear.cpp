/*
 * Computes a linear layer by writing separate column ranges of one result from several threads.
 */
#include "Platform/speech/SharedLinear.hpp"

#include "Platform/speech/ComputePool.hpp"

#include <vector>

namespace quorvel::platform {
namespace {

// Columns per block: few enough blocks that each is a product of its own worth handing over.
constexpr std::int64_t blockColumns = 64;

}  // namespace

at::Tensor sharedLinear(const at::Tensor& input, const at::Tensor& weight, const at::Tensor& bias) {
    const std::int64_t in = input.size(-1), out = weight.size(0);
    const at::Tensor rows = input.reshape({-1, in});
    at::Tensor result = at::empty({rows.size(0), out}, rows.options());
    const std::int64_t blocks = (out + blockColumns - 1) / blockColumns;
    ComputePool::share(blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        // Gradient mode is per thread, so it is turned off inside the block rather than once
        // outside.
        const at::NoGradGuard noGrad;
        // The last block may be narrower: 150 columns make 3 blocks, and block 2 starts at 128
        // with min(150, 192) - 128 = 22 columns.
        const std::int64_t first = begin * blockColumns, count = std::min(out, end * blockColumns) - first;
        at::Tensor part = result.narrow(1, first, count);
        at::addmm_out(part, bias.narrow(0, first, count), rows, weight.narrow(0, first, count).t());
    });
    std::vector<std::int64_t> shape(input.sizes().begin(), input.sizes().end());
    shape.back() = out;
    return result.view(shape);
}

}  // namespace quorvel::platform
