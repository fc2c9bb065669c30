#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"

#include <gtest/gtest.h>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::relativeError;

at::Tensor halfRandom(at::IntArrayRef shape) { return at::randn(shape).to(at::kHalf); }

// Shapes with short tails: rows not a multiple of four, widths not a multiple of the vector lanes.
TEST(HalfPrecisionKernelsTest, LinearMatchesTheWidenedProduct) {
    at::manual_seed(3);
    const struct {
        int64_t rows, columns, inputs;
        bool bias;
    } cases[] = {{1, 1, 1, true}, {7, 19, 1, false}, {64, 64, 3, true}, {301, 512, 1, true}, {1027, 80, 17, false}};
    for (const auto& [rows, columns, inputs, withBias] : cases) {
        const auto weight = halfRandom({rows, columns});
        const auto input = at::randn({inputs, columns});
        const auto bias = withBias ? at::randn({rows}) : at::Tensor();
        const auto expected = at::matmul(input, weight.to(at::kFloat).t()) + (withBias ? bias : at::zeros({rows}));
        EXPECT_LT(relativeError(halfkernels::linear(weight, input, bias), expected), 1e-5) << rows << "x" << columns;
    }
    // A strided view of rows, as a decoder takes one position out of several.
    const auto weight = halfRandom({40, 32});
    const auto rows = at::randn({3, 64}).narrow(1, 16, 32);
    EXPECT_LT(relativeError(halfkernels::linear(weight, rows, {}), at::matmul(rows, weight.to(at::kFloat).t())), 1e-5);
}

TEST(HalfPrecisionKernelsTest, AttentionProductsMatchTheirDefinitions) {
    at::manual_seed(4);
    const struct {
        int64_t keys, heads, width;
    } cases[] = {{1, 1, 16}, {5, 4, 16}, {1500, 8, 64}, {33, 3, 10}, {9, 20, 64}};
    for (const auto& [m, heads, width] : cases) {
        const auto keys = halfRandom({m, heads * width});
        const auto query = at::randn({heads * width});
        const auto k = keys.to(at::kFloat).view({m, heads, width});
        const auto expectedScores = (k * query.view({1, heads, width})).sum(-1);
        EXPECT_LT(relativeError(halfkernels::headScores(keys, query, int(heads)), expectedScores), 1e-5) << m;

        const auto weights = at::softmax(at::randn({m, heads}), 0);
        const auto expectedMix = (weights.unsqueeze(-1) * k).sum(0).view({heads * width});
        EXPECT_LT(relativeError(halfkernels::mixHeads(weights, keys, int(heads)), expectedMix), 1e-5) << m;
    }
}

TEST(HalfPrecisionKernelsTest, WrongTypesOrShapesAreRejected) {
    const auto weight = halfRandom({4, 8});
    EXPECT_THROW(halfkernels::linear(weight.to(at::kFloat), at::randn({1, 8}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 7}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 8}), at::randn({3})), std::invalid_argument);
    EXPECT_THROW(halfkernels::headScores(weight, at::randn({7}), 2), std::invalid_argument);
    EXPECT_THROW(halfkernels::mixHeads(at::randn({4, 3}), weight, 2), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::platform
