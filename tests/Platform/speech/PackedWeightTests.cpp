/*
 * Compares PackedWeight's products and its in-place softmax with what oneDNN computes through
 * ATen, by exact equality and not within a tolerance. A weight is packed once for a block of rows,
 * then multiplied with inputs of that many rows or fewer while a pool of four threads is in use.
 */
#include "Platform/speech/PackedWeight.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {
namespace {

// What the products stand in for: oneDNN's own product of the weight as a plain fp32 tensor.
at::Tensor plainProduct(const at::Tensor& input, const at::Tensor& weight, const at::Tensor& bias) {
    // A half-precision weight is widened first, so the reference is computed in fp32 throughout.
    // An undefined bias tensor means no bias.
    return at::mkldnn_linear(input.contiguous().to_mkldnn(), weight.to(at::kFloat).contiguous(), bias).to_dense();
}

TEST(PackedWeight, ProductsAreOneDnnsOwnBitForBit) {
    const struct {
        std::string name;
        at::Tensor weight;
        std::int64_t rows;  // the block laid out for
        std::int64_t n;     // the rows multiplied
        bool bias;
    } cases[] = {
        {"fp16 weight, a whole block", at::randn({512, 384}).to(at::kHalf), 128, 128, true},
        {"fp16 weight, a short last block", at::randn({512, 384}).to(at::kHalf), 128, 92, true},
        {"without a bias", at::randn({256, 512}).to(at::kHalf), 128, 128, false},
        {"fp32 columns of a wider weight", at::randn({320, 1024}).narrow(1, 256, 512), 128, 100, true},
        {"keys by position, more rows than a layout block holds", at::randn({1500, 512}).narrow(1, 64, 64), 128, 128,
         false},
        {"values transposed", at::randn({1500, 512}).narrow(1, 64, 64).t(), 128, 64, false},
        {"a single row", at::randn({192, 64}), 1, 1, true},
    };
    // The pool is declared before its Use, so the Use ends first and never refers to a destroyed
    // pool.
    ComputePool pool(4);
    const ComputePool::Use use(pool);
    const TensorRuntime::ThreadCountScope one(1);
    for (const auto& c : cases) {
        // The weight is outputs by inputs: the transposed case is 64 × 1500, so its 64 input rows
        // have 1500 columns and the product is 64 × 64.
        const auto input = at::randn({c.n, c.weight.size(1)});
        const auto bias = c.bias ? at::randn({c.weight.size(0)}) : at::Tensor();
        const PackedWeight packed(c.weight, c.rows);
        const auto product = packed(input, bias);
        EXPECT_TRUE(at::equal(product, plainProduct(input, c.weight, bias))) << c.name;
        // Again from the same layout, as the other blocks of a window are.
        EXPECT_TRUE(at::equal(packed(input, bias), product)) << c.name;
    }
}

TEST(PackedWeight, SoftmaxIsOneDnnsOwnBitForBit) {
    for (const auto& [rows, columns] : {std::pair<std::int64_t, std::int64_t>{128, 1500}, {3, 7}}) {
        const auto scores = at::randn({rows, columns}) * 8;
        // softmaxRows overwrites its argument, and the reference still needs the original scores.
        auto inPlace = scores.clone();
        PackedWeight::softmaxRows(inPlace);
        EXPECT_TRUE(at::equal(inPlace, at::softmax(scores.to_mkldnn(), -1).to_dense())) << rows << " × " << columns;
    }
}

}  // namespace
}  // namespace quorvel::platform
