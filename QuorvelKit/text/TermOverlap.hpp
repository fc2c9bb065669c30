#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvel::TermOverlap {

using TermSet = std::unordered_set<std::string>;

// The distinct content terms of a text (TextTools::terms).
TermSet termSet(std::string_view text);

// Jaccard similarity: the size of the intersection over the size of the union; none when both
// sets are empty.
std::optional<double> jaccard(const TermSet& a, const TermSet& b);

}  // namespace quorvel::TermOverlap
