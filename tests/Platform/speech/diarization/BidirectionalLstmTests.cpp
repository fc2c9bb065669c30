#include "Platform/speech/diarization/BidirectionalLstm.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// ONNX orders the gates input, output, forget, cell; torch input, forget, cell, output.
at::Tensor torchOrder(const at::Tensor& gates) {
    const auto blocks = gates.chunk(4, 0);
    return at::cat({blocks[0], blocks[2], blocks[3], blocks[1]}, 0).contiguous();
}

TEST(BidirectionalLstm, MatchesTorchForEveryBatchSplit) {
    at::manual_seed(5);
    constexpr std::int64_t hidden = 8, inputs = 6, layers = 2, steps = 40;
    BidirectionalLstm lstm;
    std::vector<at::Tensor> reference;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const at::Tensor w = at::randn({2, 4 * hidden, layer == 0 ? inputs : 2 * hidden}) * 0.4;
        const at::Tensor r = at::randn({2, 4 * hidden, hidden}) * 0.4;
        const at::Tensor b = at::randn({2, 8 * hidden}) * 0.4;
        lstm.addLayer(w, r, b);
        for (int d = 0; d < 2; ++d) {
            // In double precision: an fp32 reference rounds as the kernel the machine's BLAS picks does.
            reference.push_back(torchOrder(w[d]).to(at::kDouble));
            reference.push_back(torchOrder(r[d]).to(at::kDouble));
            reference.push_back(torchOrder(b[d].narrow(0, 0, 4 * hidden)).to(at::kDouble));
            reference.push_back(torchOrder(b[d].narrow(0, 4 * hidden, 4 * hidden)).to(at::kDouble));
        }
    }
    // Batches that split evenly, unevenly and not at all over the threads' slices.
    for (const std::int64_t batch : {1, 5, 9}) {
        for (const int threads : {1, 3}) {
            at::set_num_threads(threads);
            const at::Tensor x = at::randn({steps, batch, inputs});
            const at::Tensor zeros = at::zeros({2 * layers, batch, hidden}, at::kDouble);
            const at::Tensor expected = std::get<0>(
                at::lstm(x.to(at::kDouble), {zeros, zeros}, reference, true, layers, 0.0, false, true, false));
            EXPECT_LT((lstm.forward(x) - expected).abs().max().item<double>(), 1e-5) << batch << " " << threads;
        }
    }
    testing::useFewThreads();
    EXPECT_THROW(lstm.addLayer(at::zeros({2, 12, 4}), at::zeros({2, 12, 3}), at::zeros({2, 24})), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::platform
