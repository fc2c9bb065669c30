#include "QuorvelKit/search/VectorRanking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::VectorRanking {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

float floatAtMost(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) > value) rounded = std::nextafter(rounded, -std::numeric_limits<float>::infinity());
    return rounded;
}

float floatAtLeast(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

}  // namespace

std::vector<std::int64_t> contenders(const std::vector<VectorPack::Estimate>& estimates, float minimumSimilarity) {
    // The best similarity lies between the largest lower and the largest upper bound, so the window's
    // cutoff, best − 0.25 in 32-bit arithmetic, between these two values (rounding is monotonic).
    double bestAtLeast = -infinity;
    double bestAtMost = -infinity;
    for (const auto& e : estimates) {
        if (e.lower > bestAtLeast) bestAtLeast = e.lower;
        if (e.upper > bestAtMost) bestAtMost = e.upper;
    }
    const double cutoffAtLeast = std::isfinite(bestAtLeast) ? floatAtMost(bestAtLeast) - similarityWindow : -infinity;
    const double cutoffAtMost = std::isfinite(bestAtMost) ? floatAtLeast(bestAtMost) - similarityWindow : infinity;
    double needed = std::max<double>(minimumSimilarity, cutoffAtLeast);
    // Segments surely candidates; when there are enough of them, whatever lies below the least of the
    // best of them cannot take one of the places.
    const double surely = std::max<double>(minimumSimilarity, cutoffAtMost);
    std::vector<double> sureLowers;
    for (const auto& e : estimates) {
        if (e.lower >= surely) sureLowers.push_back(e.lower);
    }
    if (sureLowers.size() >= maximumCandidates) {
        std::nth_element(sureLowers.begin(), sureLowers.begin() + (maximumCandidates - 1), sureLowers.end(),
                         std::greater<>());
        needed = std::max(needed, sureLowers[maximumCandidates - 1]);
    }
    std::vector<std::int64_t> ids;
    for (const auto& e : estimates) {
        if (e.upper >= needed) ids.push_back(e.segmentID);
    }
    return ids;
}

std::vector<Ranked> rank(std::vector<Ranked> similarities, float minimumSimilarity) {
    std::erase_if(similarities, [&](const Ranked& r) { return !(r.similarity >= minimumSimilarity); });
    std::sort(similarities.begin(), similarities.end(), [](const Ranked& a, const Ranked& b) {
        return a.similarity != b.similarity ? a.similarity > b.similarity : a.segmentID < b.segmentID;
    });
    if (similarities.empty()) return similarities;
    const float cutoff = similarities.front().similarity - similarityWindow;
    std::size_t kept = 0;
    while (kept < similarities.size() && kept < maximumCandidates && similarities[kept].similarity >= cutoff) ++kept;
    similarities.resize(kept);
    return similarities;
}

}  // namespace quorvel::VectorRanking
