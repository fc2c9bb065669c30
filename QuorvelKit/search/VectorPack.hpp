#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"

namespace quorvel::VectorPack {

// One meeting's segment vectors in a compact form that a search reads in one pass: every component in
// eight bits on a scale of its own vector (only those not 0 where most are, as in hashed vectors), and
// with each vector how far that form can be from it. A
// cosine estimated from it comes with bounds that hold the exact cosine, so a search computes exact
// cosines only for the vectors whose bounds reach its ranking, and ranks as with exact cosines alone.
Bytes make(std::vector<MeetingStore::StoredVector> vectors);
// A pack of the first format, which keeps every code, in today's form with the same estimates; none for
// one in today's form or bytes that are not a pack.
std::optional<Bytes> remade(std::span<const std::uint8_t> pack);

// A segment's cosine with the query, the value VectorMath::cosine gives, lies within [lower, upper].
struct Estimate {
    std::int64_t segmentID{};
    double lower{};
    double upper{};
};

// A query vector on the same eight-bit scale, with what its own rounding can cost.
class Query {
public:
    // Bounds hold for vectors whose 32-bit squared length is at least 1e-20 and at most 1e30: the
    // range where the 32-bit cosine loses nothing to underflow or overflow.
    static bool isBounded(float squaredLength);

    // The vector's squared length must be bounded.
    explicit Query(std::span<const float> vector);

    std::size_t dimension() const { return codes_.size(); }

    // Appends the estimates of the pack's vectors whose upper bound is at least `floor`; vectors of
    // another length than the query's are left out, as their cosine is 0. False, with nothing appended,
    // when the bytes are not a well-formed pack.
    bool estimate(std::span<const std::uint8_t> pack, double floor, std::vector<Estimate>& found) const;

private:
    std::vector<std::int8_t> codes_;
    // Each over the vector's length: one code step, the coded vector's length and the sum of its
    // magnitudes, and the length of what rounding to codes left over.
    double step_ = 0;
    double codedLength_ = 0;
    double codedMagnitudes_ = 0;
    double residue_ = 0;
    // How far the 32-bit cosine of vectors of this length can be from the true one.
    double arithmetic_ = 0;
};

}  // namespace quorvel::VectorPack
