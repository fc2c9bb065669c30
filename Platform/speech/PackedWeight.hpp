#pragma once

#include <ATen/ATen.h>

#include <cstdint>
#include <dnnl.hpp>
#include <mutex>
#include <vector>

namespace quorvel::platform {

// A weight [out, in] laid out once the way oneDNN's inner products read it. A window's rows are
// multiplied a block at a time, each block on a thread of its own; given the plain weight, oneDNN
// would lay it out again for every block, which costs about as much as the block's product and a
// copy of the weight per thread. The products are at::mkldnn_linear's, bit for bit.
class PackedWeight {
public:
    // `weight` [out, in], fp16 or fp32, with any strides; laid out for blocks of up to `rows` rows.
    // The layout is written in parts shared among the threads of the pool in use.
    PackedWeight(const at::Tensor& weight, std::int64_t rows);

    // input [n, in] (fp32) · weightᵀ, plus `bias` [out] when it is defined: [n, out] (fp32).
    at::Tensor operator()(const at::Tensor& input, const at::Tensor& bias = {}) const;

    // The softmax of each row of `rows` [n, m] (fp32, contiguous) in place, as oneDNN computes it for
    // at::softmax of its own tensors.
    static void softmaxRows(at::Tensor& rows);

private:
    struct Product {
        std::int64_t rows;
        bool bias;
        dnnl::inner_product_forward::primitive_desc description;
        dnnl::inner_product_forward primitive;
    };
    Product product(std::int64_t rows, bool bias) const;

    std::int64_t out_, in_;
    dnnl::memory::desc layout_;
    at::Tensor storage_;  // the laid-out weight's bytes
    mutable std::mutex mutex_;
    mutable std::vector<Product> products_;  // a block's, the last block's, with and without a bias
};

}  // namespace quorvel::platform
