#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::relativeError;

at::Tensor halfRandom(at::IntArrayRef shape) { return at::randn(shape).to(at::kHalf); }

// The product in double precision: an fp32 one rounds as the kernel the machine's BLAS picks does.
at::Tensor widenedProduct(const at::Tensor& input, const at::Tensor& weight) {
    return at::matmul(input.to(at::kDouble), weight.to(at::kDouble).t());
}

// Shapes with short tails: rows and inputs not multiples of four, widths not multiples of the lanes.
TEST(HalfPrecisionKernelsTest, LinearMatchesTheWidenedProduct) {
    at::manual_seed(3);
    const struct {
        int64_t rows, columns, inputs;
        bool bias, gelu;
    } cases[] = {{1, 1, 1, true, false},    {7, 19, 1, false, true},      {64, 64, 3, true, false},
                 {301, 512, 1, true, true}, {1027, 80, 17, false, false}, {9, 48, 8, true, false},
                 {130, 40, 5, true, true}};
    for (const auto& [rows, columns, inputs, withBias, gelu] : cases) {
        const auto weight = halfRandom({rows, columns});
        const auto input = at::randn({inputs, columns});
        const auto bias = withBias ? at::randn({rows}) : at::Tensor();
        auto expected = widenedProduct(input, weight) + (withBias ? bias : at::zeros({rows}));
        if (gelu) expected = at::gelu(expected);
        const auto activation = gelu ? halfkernels::Activation::gelu : halfkernels::Activation::none;
        EXPECT_LT(relativeError(halfkernels::linear(weight, input, bias, activation), expected), 1e-5)
            << rows << "x" << columns;
    }
    // A strided view of rows, as a decoder takes one position out of several.
    const auto weight = halfRandom({40, 32});
    const auto rows = at::randn({3, 64}).narrow(1, 16, 32);
    EXPECT_LT(relativeError(halfkernels::linear(weight, rows, {}), widenedProduct(rows, weight)), 1e-5);
}

// Queries of every shape, each over its own cache; the caches hold more positions than are
// attended, as a decoder's do, so that only their rows are contiguous.
TEST(HalfPrecisionKernelsTest, AttentionMatchesItsDefinition) {
    at::manual_seed(4);
    const struct {
        int64_t positions, width;
    } cases[] = {{1, 16}, {5, 16}, {1500, 64}, {33, 10}, {9, 64}, {7, 72}, {70, 40}};
    for (const int64_t heads : {1, 2, 3, 4, 8, 20}) {
        std::vector<at::Tensor> keys, values, queries;  // those of width 64, attended together below
        for (const auto& [m, width] : cases) {
            const int64_t d = heads * width;
            const auto keyCache = halfRandom({d, m + 5}), valueCache = halfRandom({heads, m + 3, width});
            const auto query = at::randn({1, d});
            const auto k = keyCache.narrow(1, 0, m).t().to(at::kFloat).reshape({m, heads, width});
            const auto expectedScores = (k * query.view({1, heads, width})).sum(-1);
            const auto expected = (at::softmax(expectedScores, 0).unsqueeze(-1) *
                                   valueCache.narrow(1, 0, m).to(at::kFloat).transpose(0, 1))
                                      .sum(0)
                                      .view({1, d});
            std::vector<at::Tensor> scores;
            const halfkernels::Cache cache{&keyCache, &valueCache, m};
            const auto result = halfkernels::attend(query, {&cache, 1}, int(heads), &scores);
            EXPECT_LT(relativeError(scores.at(0), expectedScores), 1e-5) << m << " " << heads;
            EXPECT_LT(relativeError(result, expected), 1e-5) << m << " " << heads;
            if (width == 64) keys.push_back(keyCache), values.push_back(valueCache), queries.push_back(query);
        }
        // Several queries of one width at once give what each gives alone, exactly.
        std::vector<halfkernels::Cache> caches;
        for (size_t i = 0; i < keys.size(); ++i) caches.push_back({&keys[i], &values[i], keys[i].size(1) - 5});
        const auto together = halfkernels::attend(at::cat(queries), caches, int(heads));
        for (size_t i = 0; i < caches.size(); ++i) {
            EXPECT_TRUE(
                at::equal(together[int64_t(i)], halfkernels::attend(queries[i], {&caches[i], 1}, int(heads))[0]))
                << i;
        }
    }
}

// Rows of every width, tails included, against the norm in double precision; a row far from zero
// with a small spread is where a norm loses its digits.
TEST(HalfPrecisionKernelsTest, LayerNormMatchesItsDefinition) {
    at::manual_seed(6);
    const struct {
        int64_t rows, width;
        double offset, tolerance;  // far from zero, the inputs' own rounding is about 1e-4
    } cases[] = {{1, 512, 0, 1e-5},   {8, 512, 0, 1e-5},     {3, 19, 0, 1e-5},
                 {1500, 80, 0, 1e-5}, {2, 1280, 1000, 2e-4}, {1, 1, 0, 1e-5}};
    for (const auto& [rows, width, offset, tolerance] : cases) {
        const auto input = at::randn({rows, width}) + offset;
        const auto scale = at::randn({width}), shift = at::randn({width});
        const auto expected =
            at::layer_norm(input.to(at::kDouble), {width}, scale.to(at::kDouble), shift.to(at::kDouble), 1e-5)
                .to(at::kFloat);
        EXPECT_LT(relativeError(halfkernels::layerNorm(input, scale, shift, 1e-5), expected), tolerance)
            << rows << "x" << width;
    }
    EXPECT_THROW(halfkernels::layerNorm(at::randn({2, 4}), at::randn({3}), at::randn({4}), 1e-5),
                 std::invalid_argument);
}

// Into rows and columns of a cache, with tails shorter than the lanes: the fp16 values are ATen's
// own, bit for bit, and nothing between the strides is written.
TEST(HalfPrecisionKernelsTest, NarrowingRoundsAsATenDoes) {
    at::manual_seed(5);
    for (const int64_t count : {1, 15, 16, 37, 512}) {
        for (const int64_t stride : {1, 3}) {
            // Wide values and tiny ones that become subnormal in fp16.
            const auto from =
                at::cat({at::randn({count}) * 300, at::randn({count}) * 1e-6}).narrow(0, count / 2, count);
            auto cache = at::zeros({count * stride}, at::kHalf);
            halfkernels::narrow(from.data_ptr<float>(), count, cache.data_ptr<at::Half>(), stride);
            const auto written = cache.view({count, stride}).select(1, 0);
            EXPECT_TRUE(at::equal(written.view(at::kShort), from.to(at::kHalf).view(at::kShort))) << count;
            if (stride > 1) {
                EXPECT_EQ(cache.view({count, stride}).narrow(1, 1, stride - 1).count_nonzero().item<int64_t>(), 0);
            }
        }
    }
    const float huge[] = {1e6f, -1e6f};
    at::Half out[2];
    halfkernels::narrow(huge, 2, out, 1);
    EXPECT_TRUE(std::isinf(float(out[0])) && std::isinf(float(out[1])));
}

TEST(HalfPrecisionKernelsTest, WrongTypesOrShapesAreRejected) {
    const auto weight = halfRandom({4, 8});
    EXPECT_THROW(halfkernels::linear(weight.to(at::kFloat), at::randn({1, 8}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 7}), {}), std::invalid_argument);
    EXPECT_THROW(halfkernels::linear(weight, at::randn({1, 8}), at::randn({3})), std::invalid_argument);
    // Two heads of width 4 over caches of 4 positions.
    const auto keys = halfRandom({8, 4}), values = halfRandom({2, 4, 4});
    const auto shortValues = halfRandom({2, 3, 4}), flatValues = halfRandom({4, 8}), floatKeys = keys.to(at::kFloat);
    const auto keyRows = keys.t(), valueColumns = values.transpose(1, 2);
    const struct {
        at::Tensor queries;
        std::vector<halfkernels::Cache> caches;
    } wrong[] = {
        {at::randn({1, 7}), {{&keys, &values, 4}}},
        {at::randn({1, 8}), {{&keys, &shortValues, 4}}},
        {at::randn({1, 8}), {{&keys, &flatValues, 4}}},
        {at::randn({1, 8}), {{&floatKeys, &values, 4}}},
        {at::randn({1, 8}), {{&keyRows, &valueColumns, 4}}},
        {at::randn({1, 8}), {{&keys, &values, 0}}},
        {at::randn({1, 8}), {{&keys, &values, 5}}},
        {at::randn({2, 8}), {{&keys, &values, 4}}},
        {at::randn({1, 8}).to(at::kDouble), {{&keys, &values, 4}}},
        {at::randn({0, 8}), {}},
    };
    for (const auto& [queries, caches] : wrong) {
        EXPECT_THROW(halfkernels::attend(queries, caches, 2), std::invalid_argument) << queries.sizes();
    }
    const halfkernels::Cache cache{&keys, &values, 4};
    EXPECT_THROW(halfkernels::attend(at::randn({1, 8}), {&cache, 1}, 3), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::platform
