/*
 * Sums floats in index order for cosines, lengths and means, and returns early where there is no
 * length or vector to divide by. normalized takes its length from squaredLength, while cosine
 * gathers both squared lengths in the loop of the dot product.
 */
#include "QuorvelKit/search/VectorMath.hpp"

#include <cmath>
#include <cstddef>

namespace quorvel::VectorMath {

float cosine(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) {
        return 0;
    }
    float dot = 0;
    float na = 0;
    float nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (!(na > 0) || !(nb > 0)) {
        return 0;
    }
    // Separate roots keep the product in range: with na and nb both 1e20, na * nb would overflow a
    // float, while the roots multiply to about 1e20.
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

float squaredLength(std::span<const float> v) {
    float s = 0;
    for (const float x : v) {
        s += x * x;
    }
    return s;
}

std::vector<float> normalized(std::span<const float> v) {
    const float s = squaredLength(v);
    if (!(s > 0)) {
        return {v.begin(), v.end()};
    }
    const float length = std::sqrt(s);
    std::vector<float> result;
    result.reserve(v.size());
    for (const float x : v) {
        result.push_back(x / length);
    }
    return result;
}

std::vector<float> mean(const std::vector<std::vector<float>>& vectors) {
    if (vectors.empty() || vectors.front().empty()) {
        return {};
    }
    const std::size_t n = vectors.front().size();
    std::vector<float> sum(n, 0.0f);
    float count = 0;
    for (const auto& v : vectors) {
        if (v.size() != n) {
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] += v[i];
        }
        count += 1;
    }
    // The first vector matches its own length, so count is at least 1 here.
    for (float& x : sum) {
        x /= count;
    }
    return sum;
}

}  // namespace quorvel::VectorMath
