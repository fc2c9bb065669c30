/*
 * Scores how alike two texts are by the distinct stemmed terms they share, with termSet building
 * the sets that jaccard compares.
 */
#include "QuorvelKit/text/TermOverlap.hpp"

#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel::TermOverlap {

TermSet termSet(std::string_view text) {
    const auto terms = TextTools::terms(text);
    return TermSet(terms.begin(), terms.end());
}

std::optional<double> jaccard(const TermSet& a, const TermSet& b) {
    const TermSet& smaller = a.size() <= b.size() ? a : b;
    const TermSet& larger = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    for (const auto& term : smaller) shared += larger.count(term);
    // Shared terms count in both sizes: sets of 3 and 4 sharing 2 combine to 5, scoring 0.4.
    const std::size_t combined = a.size() + b.size() - shared;
    if (combined == 0) return std::nullopt;
    return static_cast<double>(shared) / static_cast<double>(combined);
}

}  // namespace quorvel::TermOverlap
