/*
 * Runs linear layers, attention and layer normalization on fp32 inputs, with weights and caches
 * held in fp16. Each tensor function checks its arguments, packs raw pointers and strides into a
 * job struct, and shares ranges of the job over the compute pool. The kernels come from one shared
 * body included three times, each time over a different vector type V. The processor is examined
 * once, on first use, and all entry points then go through the same chosen set. Jobs own no
 * memory, so the tensors behind them must live until the sharing call returns.
 */
#include "Platform/speech/whisper/HalfPrecisionKernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Platform/speech/ComputePool.hpp"

namespace quorvel::platform::halfkernels {
namespace {

// output[i][r] = bias[r] + weight[r] · input[i], for weight rows [begin, end) `weightStride` apart.
struct RowDots {
    // Strides here and in the next struct count elements, not bytes, as Tensor::stride does.
    const at::Half* weight;
    std::int64_t columns;
    std::int64_t weightStride;
    const float* input;
    // May exceed the number of columns, when the input is a view with gaps between its rows.
    std::int64_t inputStride;
    std::int64_t inputs;
    const float* bias;  // or null
    bool gelu;
    float* output;
    std::int64_t outputStride;
};

// One query [heads · width] against keys [heads · width, rows] (a column per position) and values
// [heads, rows, width].
struct HeadAttention {
    // One row per query value, with the positions side by side; keyStride leads from one row to
    // the next and may exceed the rows in use.
    const at::Half* keys;
    std::int64_t keyStride;
    const at::Half* values;
    std::int64_t valueHeadStride;
    std::int64_t valueStride;
    const float* query;
    // Positions to attend to, which may be fewer than the cache has room for.
    std::int64_t rows;
    std::int64_t heads;
    std::int64_t width;
    float* scores;  // [rows, heads], before the softmax; or null
    float* output;  // [heads · width]
};

// Each row of `input` [rows, width] less its mean, over its deviation, times `scale`, plus `shift`.
struct LayerNorm {
    const float* input;
    std::int64_t width;
    const float* scale;
    const float* shift;
    float epsilon;
    float* output;
};

// Each kernel is written once (HalfPrecisionKernelBodies.inl) over a set of vector operations and
// compiled three times; only the processor's own set is ever called.
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
namespace avx2 {
// The operations the kernel bodies are written in, here on eight floats at a time. Loads and
// stores are the unaligned forms, so pointers need no special alignment.
struct V {
    using F = __m256;
    static constexpr int lanes = 8;
    // Reads eight fp16 values, 16 bytes, and widens them to fp32, which is exact.
    static F widen(const at::Half* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static F broadcast(float value) { return _mm256_set1_ps(value); }
    static F zero() { return _mm256_setzero_ps(); }
    // a · b + c, rounded once.
    static F multiplyAdd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F multiply(F a, F b) { return _mm256_mul_ps(a, b); }
    static void store(float* p, F value) { _mm256_storeu_ps(p, value); }
    // Rounds to the nearest fp16 value, ties to even; values too large for fp16 become infinity.
    static void narrow(at::Half* p, F value) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtps_ph(value, _MM_FROUND_TO_NEAREST_INT));
    }
    // Adds the lanes by halving. For 1 to 8 the two halves add to 6, 8, 10, 12; the upper pair
    // added to the lower gives 16 and 20; the last step gives 36.
    static float total(F value) {
        __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(value), _mm256_extractf128_ps(value, 1));
        quarter = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
        return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_movehdup_ps(quarter)));
    }
};

#include "Platform/speech/whisper/HalfPrecisionKernelBodies.inl"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma,f16c")
// g++ 12's AVX-512 headers fill unused lanes from a deliberately undefined value and then warn about it
// in optimised builds (-Wuninitialized); nothing of ours is uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512 {
// The same operations on sixteen floats, so a kernel step covers twice as many values as with
// AVX2.
struct V {
    using F = __m512;
    static constexpr int lanes = 16;
    static F widen(const at::Half* p) {
        // A mask with all sixteen bits set keeps each lane, so the result equals that of the
        // unmasked conversion.
        return _mm512_maskz_cvtph_ps(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static F broadcast(float value) { return _mm512_set1_ps(value); }
    static F zero() { return _mm512_setzero_ps(); }
    static F multiplyAdd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F multiply(F a, F b) { return _mm512_mul_ps(a, b); }
    static void store(float* p, F value) { _mm512_storeu_ps(p, value); }
    static void narrow(at::Half* p, F value) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtps_ph(value, _MM_FROUND_TO_NEAREST_INT));
    }
    static float total(F value) {
        // Folds sixteen lanes into eight and leaves the rest to the AVX2 version, which this
        // target set also permits.
        const __m256 half = _mm256_add_ps(_mm512_castps512_ps256(value), _mm512_maskz_extractf32x8_ps(0xff, value, 1));
        return avx2::V::total(half);
    }
};

#include "Platform/speech/whisper/HalfPrecisionKernelBodies.inl"
}  // namespace avx512
#pragma GCC diagnostic pop
#pragma GCC pop_options

namespace plain {
// One float treated as a vector of one lane, so the shared bodies also serve processors without
// the vector extensions above.
struct V {
    using F = float;
    static constexpr int lanes = 1;
    static F widen(const at::Half* p) { return static_cast<float>(*p); }
    static F load(const float* p) { return *p; }
    static F broadcast(float value) { return value; }
    static F zero() { return 0.0f; }
    // The product may be rounded before the sum, unlike the fused forms, so results can differ
    // from the other variants in the last bits.
    static F multiplyAdd(F a, F b, F c) { return a * b + c; }
    static F add(F a, F b) { return a + b; }
    static F multiply(F a, F b) { return a * b; }
    static void store(float* p, F value) { *p = value; }
    static void narrow(at::Half* p, F value) { *p = static_cast<at::Half>(value); }
    static float total(F value) { return value; }
};

#include "Platform/speech/whisper/HalfPrecisionKernelBodies.inl"
}  // namespace plain

// The entry points of one instruction set. rowDots and normalised take a range of rows; attendHead
// takes a head number and scratch space for the weights of the positions.
struct Variant {
    const char* name;
    void (*rowDots)(const RowDots&, std::int64_t, std::int64_t);
    void (*attendHead)(const HeadAttention&, std::int64_t, float*);
    void (*narrowed)(const float*, std::int64_t, at::Half*, std::int64_t);
    void (*normalised)(const LayerNorm&, std::int64_t, std::int64_t);
};

// The widest set is asked for first, since a processor at level v4 also meets v3. The static local
// is initialised once even when several threads arrive together. Calling a kernel the processor
// lacks would stop the program with an illegal instruction.
const Variant& chosen() {
    static const Variant variant =
        __builtin_cpu_supports("x86-64-v4")
            ? Variant{"avx512", avx512::rowDots, avx512::attendHead, avx512::narrowed, avx512::normalised}
        : __builtin_cpu_supports("x86-64-v3")
            ? Variant{"avx2", avx2::rowDots, avx2::attendHead, avx2::narrowed, avx2::normalised}
            : Variant{"plain", plain::rowDots, plain::attendHead, plain::narrowed, plain::normalised};
    return variant;
}

// Work below this many multiply-adds per task is not worth waking another thread for.
constexpr std::int64_t taskWork = 1 << 15;

// Throws std::invalid_argument, so a wrong type or layout stops before raw pointers are taken from
// it.
void check(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

void runRowDots(const RowDots& job, std::int64_t rows) {
    // At least 1, so that a job without columns or inputs does not divide by zero below.
    const std::int64_t perRow = std::max<std::int64_t>(1, job.columns * job.inputs);
    // Rows per task, rounded up to a multiple of four. With 1280 columns and one input, 32768 /
    // 1280 gives 25, which becomes 28 rows, or 7 blocks of four.
    const std::int64_t grain = std::max<std::int64_t>(4, (taskWork / perRow + 3) / 4 * 4);
    const auto kernel = chosen().rowDots;
    // Tasks start on multiples of four rows, so only the last one has a short block.
    ComputePool::share((rows + 3) / 4, grain / 4,
                     [&](std::int64_t begin, std::int64_t end) { kernel(job, begin * 4, std::min(rows, end * 4)); });
}

}  // namespace

// Gives one output row per input row and one column per weight row. The weight must be contiguous
// because its row stride is taken to be its width.
at::Tensor linear(const at::Tensor& weight, const at::Tensor& input, const at::Tensor& bias, Activation activation) {
    check(weight.scalar_type() == at::kHalf && weight.dim() == 2 && weight.is_contiguous(), "weight: contiguous fp16");
    check(input.scalar_type() == at::kFloat && input.dim() == 2 && input.size(1) == weight.size(1),
          "input: fp32 rows as wide as the weight");
    check(
        !bias.defined() || (bias.scalar_type() == at::kFloat && bias.numel() == weight.size(0) && bias.is_contiguous()),
        "bias: fp32, one per output");
    // Only neighbouring values within a row must be adjacent. Rows with gaps between them are used
    // in place through their stride; other layouts are copied.
    const auto x = input.stride(1) == 1 ? input : input.contiguous();
    // Left uninitialised, since the kernel is to write the results over it.
    auto output = at::empty({x.size(0), weight.size(0)}, x.options());
    const RowDots job{weight.data_ptr<at::Half>(),
                      weight.size(1),
                      weight.size(1),
                      x.data_ptr<float>(),
                      x.stride(0),
                      x.size(0),
                      bias.defined() ? bias.data_ptr<float>() : nullptr,
                      activation == Activation::gelu,
                      output.data_ptr<float>(),
                      output.size(1)};
    runRowDots(job, weight.size(0));
    return output;
}

// Query i attends to cache i alone, and the caches may hold different numbers of positions. When
// scores is given, it is emptied and then receives one [positions, heads] tensor per query.
at::Tensor attend(const at::Tensor& queries, std::span<const Cache> caches, int heads,
                  std::vector<at::Tensor>* scores) {
    check(heads > 0 && queries.scalar_type() == at::kFloat && queries.dim() == 2 &&
              queries.size(0) == static_cast<std::int64_t>(caches.size()) && queries.size(0) > 0,
          "attention: fp32 queries, one per cache, and at least one head");
    // Kept in a named tensor because the jobs point into it until the pool is done.
    const auto q = queries.contiguous();
    const std::int64_t d = q.size(1), width = d / heads;
    // The division above is integer division, so a remainder would silently drop query values;
    // heads has already been checked to be above zero.
    check(d % heads == 0, "query: as many values as heads times their width");
    std::vector<HeadAttention> jobs;
    std::int64_t longest = 0;
    auto output = at::empty({q.size(0), d}, at::kFloat);
    if (scores) scores->clear();
    for (size_t i = 0; i < caches.size(); ++i) {
        const auto& [keys, values, positions] = caches[i];
        // The kernels read neighbouring positions as vectors, so keys must be adjacent along them.
        // The row stride stays free, which lets a cache keep spare room.
        check(keys->scalar_type() == at::kHalf && keys->dim() == 2 && keys->size(0) == d && keys->stride(1) == 1,
              "keys: fp16 columns, rows as wide as the query");
        check(values->scalar_type() == at::kHalf && values->dim() == 3 && values->size(0) == heads &&
                  values->size(2) == width && values->stride(2) == 1,
              "values: fp16 rows by head");
        // A softmax over no positions has no weights to give, so an empty cache is refused.
        check(positions > 0 && positions <= keys->size(1) && positions <= values->size(1),
              "attention: at least one position, and no more than the cache holds");
        float* scoresOut = nullptr;
        // The pointer stays valid while the vector grows: moving a tensor object does not move its
        // data.
        if (scores) scoresOut = scores->emplace_back(at::empty({positions, heads}, at::kFloat)).data_ptr<float>();
        const auto row = static_cast<std::int64_t>(i) * d;
        jobs.push_back({keys->data_ptr<at::Half>(), keys->stride(0), values->data_ptr<at::Half>(), values->stride(0),
                        values->stride(1), q.data_ptr<float>() + row, positions, heads, width, scoresOut,
                        output.data_ptr<float>() + row});
        // The scratch space below has to fit the longest cache of the batch.
        longest = std::max(longest, positions);
    }
    // Every head of every query is a task of its own.
    const std::int64_t tasks = static_cast<std::int64_t>(jobs.size()) * heads;
    // A head passes over its keys and its values, hence the factor of 2. With 1500 positions of
    // width 64 that is 192000 multiply-adds, so one head makes a task; with 4 positions it is 512,
    // and 64 heads go together.
    const std::int64_t grain = std::max<std::int64_t>(1, taskWork / std::max<std::int64_t>(1, 2 * longest * width));
    const auto kernel = chosen().attendHead;
    ComputePool::share(tasks, grain, [&](std::int64_t begin, std::int64_t end) {
        // One buffer per range, so tasks on different threads do not overwrite each other's
        // weights.
        std::vector<float> weights(static_cast<size_t>(longest));
        // The task number holds both indexes: with 6 heads, task 8 is head 2 of query 1.
        for (std::int64_t task = begin; task < end; ++task) kernel(jobs[task / heads], task % heads, weights.data());
    });
    return output;
}

// Normalizes along the last dimension and keeps the shape; the other dimensions are taken as one
// run of rows, so [2, 3, 4] is handled as 6 rows of 4.
at::Tensor layerNorm(const at::Tensor& input, const at::Tensor& scale, const at::Tensor& shift, double epsilon) {
    check(input.scalar_type() == at::kFloat && input.dim() >= 1, "norm input: fp32");
    const std::int64_t width = input.size(-1);
    // The width is used as a divisor below, so zero is refused here.
    check(width > 0 && scale.scalar_type() == at::kFloat && shift.scalar_type() == at::kFloat &&
              scale.numel() == width && shift.numel() == width && scale.is_contiguous() && shift.is_contiguous(),
          "norm scale and shift: fp32, one per column");
    const auto x = input.contiguous();
    auto output = at::empty_like(x);
    const LayerNorm job{x.data_ptr<float>(),         width,
                        scale.data_ptr<float>(),     shift.data_ptr<float>(),
                        static_cast<float>(epsilon), output.data_ptr<float>()};
    const auto kernel = chosen().normalised;
    ComputePool::share(x.numel() / width, std::max<std::int64_t>(1, taskWork / width),
                     [&](std::int64_t begin, std::int64_t end) { kernel(job, begin, end); });
    return output;
}

// Takes raw pointers, so the caller answers for count floats at from and for enough room at to.
void narrow(const float* from, std::int64_t count, at::Half* to, std::int64_t stride) {
    chosen().narrowed(from, count, to, stride);
}

// The name is a string literal and stays valid for the whole run. Asking for it settles the choice
// if no kernel has run yet.
const char* variant() { return chosen().name; }

}  // namespace quorvel::platform::halfkernels
