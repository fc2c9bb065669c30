#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuorvelKit/search/VectorPack.hpp"

namespace quorvel::VectorRanking {

// The vector candidates of a search: similarities of at least the minimum and within this window of
// the best, and no more than this many.
constexpr float similarityWindow = 0.25f;
constexpr std::size_t maximumCandidates = 150;

struct Ranked {
    std::int64_t segmentID{};
    float similarity{};
    bool operator==(const Ranked&) const = default;
};

// Of segments whose similarities lie within their estimates' bounds, those that can be vector
// candidates: every segment whose upper bound reaches what the candidates surely need, so that the
// others' exact similarities need not be known.
std::vector<std::int64_t> contenders(const std::vector<VectorPack::Estimate>& estimates, float minimumSimilarity);

// The vector candidates among exact similarities, best first; equal similarities in segment id order.
std::vector<Ranked> rank(std::vector<Ranked> similarities, float minimumSimilarity);

}  // namespace quorvel::VectorRanking
