#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"

#include <gtest/gtest.h>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::relativeError;

at::Tensor halfRandom(at::IntArrayRef shape) { return at::randn(shape).to(at::kHalf); }

// Shapes with short tails: rows and inputs not multiples of four, widths not multiples of the lanes.
TEST(HalfPrecisionKernelsTest, LinearMatchesTheWidenedProduct) {
    at::manual_seed(3);
    const struct {
        int64_t rows, columns, inputs;
        bool bias;
    } cases[] = {{1, 1, 1, true},     {7, 19, 1, false},     {64, 64, 3, true},
                 {301, 512, 1, true}, {1027, 80, 17, false}, {9, 48, 8, true}};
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

TEST(HalfPrecisionKernelsTest, AttentionMatchesItsDefinition) {
    at::manual_seed(4);
    const struct {
        int64_t keys, heads, width;
    } cases[] = {{1, 1, 16}, {5, 4, 16}, {1500, 8, 64}, {33, 3, 10}, {9, 20, 64}, {7, 2, 72}};
    for (const auto& [m, heads, width] : cases) {
        const auto keys = halfRandom({m, heads * width});
        const auto values = halfRandom({m, heads * width});
        const auto query = at::randn({heads * width});
        const auto k = keys.to(at::kFloat).view({m, heads, width});
        const auto expectedScores = (k * query.view({1, heads, width})).sum(-1);
        const auto expected =
            (at::softmax(expectedScores, 0).unsqueeze(-1) * values.to(at::kFloat).view({m, heads, width})).sum(0);
        at::Tensor scores;
        const auto result = halfkernels::attend(keys, values, query, int(heads), scores);
        EXPECT_LT(relativeError(scores, expectedScores), 1e-5) << m;
        EXPECT_LT(relativeError(result, expected.view({heads * width})), 1e-5) << m;
    }
}

TEST(HalfPrecisionKernelsTest, WrongTypesOrShapesAreRejected) {
    const auto weight = halfRandom({4, 8});
    EXPECT_THROW(halfkernels::linear(weight.to(at::kFloat), at::randn({1, 8}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 7}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 8}), at::randn({3})), std::invalid_argument);
    at::Tensor scores;
    EXPECT_THROW(halfkernels::attend(weight, weight, at::randn({7}), 2, scores), std::invalid_argument);
    EXPECT_THROW(halfkernels::attend(weight, halfRandom({4, 6}), at::randn({8}), 2, scores), std::invalid_argument);
    EXPECT_THROW(halfkernels::attend(weight, weight, at::randn({8}), 3, scores), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::platform
