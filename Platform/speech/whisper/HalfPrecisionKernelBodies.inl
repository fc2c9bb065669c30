// The fp16 kernels over one set of vector operations `V`. HalfPrecisionKernels.cpp includes this
// once per instruction set, each time inside that set's target region and namespace, so that every
// function here is compiled for it whole (no vector values cross into code built for less).

inline float sum(V::F value) {
    float lanes[V::lanes];
    V::store(lanes, value);
    float total = 0;
    for (float lane : lanes) total += lane;
    return total;
}

template <int Rows>
void dotBlock(const RowDots& job, std::int64_t row, std::int64_t input) {
    const std::int64_t columns = job.columns;
    const at::Half* weights[Rows];
    const float* x[Rows];
    V::F sums[Rows];
    for (int j = 0; j < Rows; ++j) {
        weights[j] = job.weight + (row + j) * columns;
        x[j] = job.input + input * job.inputStride + ((row + j) % job.groups) * columns;
        sums[j] = V::zero();
    }
    std::int64_t k = 0;
    for (; k + V::lanes <= columns; k += V::lanes) {
        for (int j = 0; j < Rows; ++j) sums[j] = V::multiplyAdd(V::widen(weights[j] + k), V::load(x[j] + k), sums[j]);
    }
    for (int j = 0; j < Rows; ++j) {
        float total = sum(sums[j]);
        for (std::int64_t tail = k; tail < columns; ++tail) total += static_cast<float>(weights[j][tail]) * x[j][tail];
        if (job.bias) total += job.bias[row + j];
        job.output[input * job.outputStride + row + j] = total;
    }
}

// Four weight rows at a time, against every input while they are in cache.
void rowDots(const RowDots& job, std::int64_t begin, std::int64_t end) {
    std::int64_t row = begin;
    for (; row + 4 <= end; row += 4) {
        for (std::int64_t input = 0; input < job.inputs; ++input) dotBlock<4>(job, row, input);
    }
    for (; row < end; ++row) {
        for (std::int64_t input = 0; input < job.inputs; ++input) dotBlock<1>(job, row, input);
    }
}

// A chunk of columns is summed in registers when its vectors each lie in one head.
void weightedSums(const WeightedSums& job, std::int64_t begin, std::int64_t end) {
    const std::int64_t heads = job.columns / job.width;
    for (std::int64_t chunk = begin; chunk < end; chunk += sumChunk) {
        const std::int64_t count = std::min(sumChunk, end - chunk);
        if (count == sumChunk && job.width % V::lanes == 0) {
            constexpr int vectors = sumChunk / V::lanes;
            V::F sums[vectors];
            for (auto& s : sums) s = V::zero();
            for (std::int64_t r = 0; r < job.rows; ++r) {
                const float* weights = job.weights + r * heads;
                const at::Half* values = job.values + r * job.columns + chunk;
                for (int k = 0; k < vectors; ++k) {
                    sums[k] = V::multiplyAdd(V::broadcast(weights[(chunk + k * V::lanes) / job.width]),
                                             V::widen(values + k * V::lanes), sums[k]);
                }
            }
            for (int k = 0; k < vectors; ++k) V::store(job.output + chunk + k * V::lanes, sums[k]);
            continue;
        }
        for (std::int64_t c = chunk; c < chunk + count; ++c) {
            float total = 0;
            for (std::int64_t r = 0; r < job.rows; ++r) {
                total += job.weights[r * heads + c / job.width] * static_cast<float>(job.values[r * job.columns + c]);
            }
            job.output[c] = total;
        }
    }
}
