#pragma once

#include <span>
#include <vector>

namespace quorvel::VectorMath {

// Cosine similarity in 32-bit floats, sums in index order; 0 when either vector is empty or all
// zeros, or the lengths differ. Not clamped.
float cosine(std::span<const float> a, std::span<const float> b);
// The vector divided by its length; returned unchanged when its squared length is not positive.
std::vector<float> normalized(std::span<const float> v);
// Component-wise mean of the vectors as long as the first; vectors of other lengths are skipped.
std::vector<float> mean(const std::vector<std::vector<float>>& vectors);
// Sum of squares in index order.
float squaredLength(std::span<const float> v);

}  // namespace quorvel::VectorMath
