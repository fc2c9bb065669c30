// The fp16 kernels over one set of vector operations `V`. HalfPrecisionKernels.cpp includes this
// once per instruction set, each time inside that set's target region and namespace, so that every
// function here is compiled for it whole (no vector values cross into code built for less).

// Rows weight rows against Inputs inputs, all in registers: each widened weight vector serves every
// input, each loaded input vector every row.
template <int Rows, int Inputs>
void dotBlock(const RowDots& job, std::int64_t row, std::int64_t input) {
    const std::int64_t columns = job.columns;
    const at::Half* weights[Rows];
    const float* x[Inputs];
    V::F sums[Rows][Inputs];
    for (int i = 0; i < Inputs; ++i) x[i] = job.input + (input + i) * job.inputStride;
    for (int j = 0; j < Rows; ++j) {
        weights[j] = job.weight + (row + j) * job.weightStride;
        for (int i = 0; i < Inputs; ++i) sums[j][i] = V::zero();
    }
    std::int64_t k = 0;
    for (; k + V::lanes <= columns; k += V::lanes) {
        V::F w[Rows];
        for (int j = 0; j < Rows; ++j) {
            // The same place in the rows that follow: the processor's own prefetcher starts late
            // on streams this short (a kilobyte a row at the compact model's width).
            __builtin_prefetch(weights[j] + k + Rows * job.weightStride);
            w[j] = V::widen(weights[j] + k);
        }
        for (int i = 0; i < Inputs; ++i) {
            const V::F xi = V::load(x[i] + k);
            for (int j = 0; j < Rows; ++j) sums[j][i] = V::multiplyAdd(w[j], xi, sums[j][i]);
        }
    }
    for (int j = 0; j < Rows; ++j) {
        for (int i = 0; i < Inputs; ++i) {
            float total = V::total(sums[j][i]);
            for (std::int64_t tail = k; tail < columns; ++tail)
                total += static_cast<float>(weights[j][tail]) * x[i][tail];
            if (job.bias) total += job.bias[row + j];
            if (job.gelu) total = 0.5f * total * (1.0f + std::erf(total * static_cast<float>(M_SQRT1_2)));
            job.output[(input + i) * job.outputStride + row + j] = total;
        }
    }
}

template <int Rows>
void dotRows(const RowDots& job, std::int64_t row) {
    std::int64_t input = 0;
    for (; input + 4 <= job.inputs; input += 4) dotBlock<Rows, 4>(job, row, input);
    for (; input < job.inputs; ++input) dotBlock<Rows, 1>(job, row, input);
}

// Four weight rows at a time against four inputs at a time, reusing each loaded vector; with fewer
// inputs than four, which leave the products bound by memory, the rows one at a time, so that each
// thread reads one stream of memory, which the processor prefetches best.
void rowDots(const RowDots& job, std::int64_t begin, std::int64_t end) {
    std::int64_t row = begin;
    if (job.inputs >= 4) {
        for (; row + 4 <= end; row += 4) dotRows<4>(job, row);
    }
    for (; row < end; ++row) dotRows<1>(job, row);
}

// output[c] = Σ_r weights[r] · values[r][c] for c < columns: vectors along the columns, so that no
// sum ever crosses the lanes. The rows go a few at a time, each read whole, so that only that many
// streams of memory are open at once (a head's keys are 64 rows); every column still sums its rows
// in order.
void weightedSum(const float* weights, const at::Half* values, std::int64_t rows, std::int64_t stride,
                 std::int64_t columns, float* output) {
    constexpr std::int64_t rowsAtOnce = 8;
    for (std::int64_t first = 0; first < rows; first += rowsAtOnce) {
        const std::int64_t last = std::min(rows, first + rowsAtOnce);
        std::int64_t c = 0;
        for (; c + V::lanes <= columns; c += V::lanes) {
            V::F sum = first == 0 ? V::zero() : V::load(output + c);
            for (std::int64_t r = first; r < last; ++r)
                sum = V::multiplyAdd(V::broadcast(weights[r]), V::widen(values + r * stride + c), sum);
            V::store(output + c, sum);
        }
        for (; c < columns; ++c) {
            float value = first == 0 ? 0.0f : output[c];
            for (std::int64_t r = first; r < last; ++r)
                value += weights[r] * static_cast<float>(values[r * stride + c]);
            output[c] = value;
        }
    }
}

// One query against every key for one head: scores, their softmax, the weighted values. The keys
// are columns, so a head's scores are its rows of keys weighted by its part of the query.
void attendHead(const HeadAttention& job, std::int64_t head, float* weights) {
    const std::int64_t m = job.rows, width = job.width;
    weightedSum(job.query + head * width, job.keys + head * width * job.keyStride, width, job.keyStride, m, weights);
    float peak = -std::numeric_limits<float>::infinity();
    for (std::int64_t r = 0; r < m; ++r) {
        if (job.scores) job.scores[r * job.heads + head] = weights[r];
        peak = std::max(peak, weights[r]);
    }
    float total = 0;
    for (std::int64_t r = 0; r < m; ++r) total += weights[r] = std::exp(weights[r] - peak);
    for (std::int64_t r = 0; r < m; ++r) weights[r] /= total;
    weightedSum(weights, job.values + head * job.valueHeadStride, m, job.valueStride, width, job.output + head * width);
}

// to[i · stride] = from[i], rounded to the nearest fp16 as ATen's conversion rounds.
void narrowed(const float* from, std::int64_t count, at::Half* to, std::int64_t stride) {
    std::int64_t i = 0;
    if (stride == 1) {
        for (; i + V::lanes <= count; i += V::lanes) V::narrow(to + i, V::load(from + i));
    } else {
        at::Half block[V::lanes];
        for (; i + V::lanes <= count; i += V::lanes) {
            V::narrow(block, V::load(from + i));
            for (int lane = 0; lane < V::lanes; ++lane) to[(i + lane) * stride] = block[lane];
        }
    }
    for (; i < count; ++i) to[i * stride] = static_cast<at::Half>(from[i]);
}

// Σ (values[c] − centre), in lanes of partial sums.
float deviationSum(const float* values, std::int64_t count, float centre) {
    const V::F shift = V::broadcast(-centre);
    V::F sums = V::zero();
    std::int64_t c = 0;
    for (; c + V::lanes <= count; c += V::lanes) sums = V::add(sums, V::add(V::load(values + c), shift));
    float total = V::total(sums);
    for (; c < count; ++c) total += values[c] - centre;
    return total;
}

// Σ (values[c] − mean)²: the deviations first, so that nothing cancels.
float squaredDeviations(const float* values, std::int64_t count, float mean) {
    const V::F centre = V::broadcast(-mean);
    V::F sums = V::zero();
    std::int64_t c = 0;
    for (; c + V::lanes <= count; c += V::lanes) {
        const V::F deviation = V::add(V::load(values + c), centre);
        sums = V::multiplyAdd(deviation, deviation, sums);
    }
    float total = V::total(sums);
    for (; c < count; ++c) total += (values[c] - mean) * (values[c] - mean);
    return total;
}

void normalised(const LayerNorm& job, std::int64_t begin, std::int64_t end) {
    const std::int64_t width = job.width;
    for (std::int64_t row = begin; row < end; ++row) {
        const float* x = job.input + row * width;
        float* y = job.output + row * width;
        // The mean, then corrected by the mean of the deviations from it: rows far from zero keep
        // their digits.
        float mean = deviationSum(x, width, 0) / static_cast<float>(width);
        mean += deviationSum(x, width, mean) / static_cast<float>(width);
        const float variance = squaredDeviations(x, width, mean) / static_cast<float>(width);
        const float reciprocal = 1.0f / std::sqrt(variance + job.epsilon);
        const V::F centre = V::broadcast(-mean), factor = V::broadcast(reciprocal);
        std::int64_t c = 0;
        for (; c + V::lanes <= width; c += V::lanes) {
            const V::F normed = V::multiply(V::add(V::load(x + c), centre), factor);
            V::store(y + c, V::multiplyAdd(normed, V::load(job.scale + c), V::load(job.shift + c)));
        }
        for (; c < width; ++c) y[c] = (x[c] - mean) * reciprocal * job.scale[c] + job.shift[c];
    }
}
