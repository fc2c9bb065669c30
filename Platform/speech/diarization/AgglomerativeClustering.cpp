/*
 * Builds a full merge tree over the embeddings first and decides afterwards where to cut it.
 * Clustering scales the points, records n-1 merges in the order they happen, keeps some of them,
 * by height or as a prefix of the list, and joins those with a union-find. Clusters that come out
 * too small are then folded into the most similar large one and the labels are renumbered. The
 * tree helpers share one node numbering in which children come before their parent, so each can
 * work in a single forward pass over the merges.
 */
#include "Platform/speech/diarization/AgglomerativeClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quorvel::platform {
namespace {

struct Merge {
    std::size_t first;  // node ids: leaves are 0…n-1, merge s makes node n+s
    std::size_t second;
    double height;
};

// Reads b up to the length of a, so both must have the same length; cluster() checks that before
// any distance is taken.
double euclidean(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Centroid linkage: merges the two clusters whose centroids are closest until one is left. Distances
// are updated with the Lance-Williams rule; each row keeps its nearest neighbour so that a step costs
// O(n) unless a row's neighbour was merged away.
std::vector<Merge> centroidLinkage(const std::vector<std::vector<double>>& points) {
    const std::size_t n = points.size();
    // The full symmetric matrix is kept, so memory grows with the square of n: 10,000 points need
    // about 800 MB.
    std::vector<double> distance(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j)
            distance[i * n + j] = distance[j * n + i] = euclidean(points[i], points[j]);
    }
    auto at = [&](std::size_t i, std::size_t j) -> double& { return distance[i * n + j]; };

    // A cluster lives in the row of one of its members: active marks the rows still in use, size
    // counts the members and node gives the tree id that the row stands for at the moment.
    std::vector<bool> active(n, true);
    std::vector<double> size(n, 1.0);
    std::vector<std::size_t> node(n);
    std::iota(node.begin(), node.end(), 0);
    std::vector<std::size_t> nearest(n, 0);
    std::vector<double> nearestDistance(n, std::numeric_limits<double>::infinity());
    // Searches the whole row again, which costs O(n). The strict comparison keeps the lowest index
    // on ties, and a row with no other active row is left at infinity.
    auto refresh = [&](std::size_t i) {
        nearestDistance[i] = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && active[j] && at(i, j) < nearestDistance[i]) {
                nearestDistance[i] = at(i, j);
                nearest[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) refresh(i);

    std::vector<Merge> merges;
    merges.reserve(n > 0 ? n - 1 : 0);
    for (std::size_t step = 0; step + 1 < n; ++step) {
        // n stands for "no row yet", so the first active row is taken whatever its distance.
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i] && (a == n || nearestDistance[i] < nearestDistance[a])) a = i;
        }
        std::size_t b = nearest[a];
        // The merged cluster takes over the lower row and the higher one is retired.
        if (b < a) std::swap(a, b);
        const double height = at(a, b);
        merges.push_back({node[a], node[b], height});

        const double sa = size[a], sb = size[b], sum = sa + sb;
        // Retired before the updates below, so that neither the distance loop nor refresh() can
        // pick b again.
        active[b] = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a) continue;
            // The squared distance from k to the merged centroid, found from the three old
            // distances without the points. For single points at 0 and 2 on a line and k at 5: (25
            // + 9) / 2 - 4 / 4 = 16, so the distance is 4, as measured from the centroid at 1.
            const double squared =
                (sa * at(a, k) * at(a, k) + sb * at(b, k) * at(b, k)) / sum - sa * sb * height * height / (sum * sum);
            // Rounding can push a square that should be zero slightly below it, and the root would
            // then be NaN.
            at(a, k) = at(k, a) = std::sqrt(std::max(0.0, squared));
        }
        size[a] = sum;
        node[a] = n + step;
        // A row that pointed at a or b must search again, since its old neighbour is gone or has
        // moved, perhaps further away. Any other row needs one comparison only: the new centroid
        // can lie closer to it than both old ones did, but its distances to the remaining rows are
        // unchanged.
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a) continue;
            if (nearest[k] == a || nearest[k] == b) {
                refresh(k);
            } else if (at(k, a) < nearestDistance[k]) {
                nearestDistance[k] = at(k, a);
                nearest[k] = a;
            }
        }
        refresh(a);
    }
    return merges;
}

// Finds the representative of a set and halves the path on the way, pointing each visited entry at
// its grandparent, so later lookups get shorter. This changes parent but not which set an entry
// belongs to.
std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// The height of each node's highest merge anywhere below it (centroid linkage can merge lower after a
// higher merge): what a cut at a distance threshold compares.
std::vector<double> subtreeHeights(const std::vector<Merge>& merges, std::size_t n) {
    std::vector<double> height(n + merges.size(), 0.0);
    for (std::size_t s = 0; s < merges.size(); ++s) {
        // Both children have lower ids than n+s, so their heights are final here. If a merge at
        // 0.8 is followed by one at 0.6 above it, the upper node gets 0.8 and a cut at 0.7 refuses
        // both.
        height[n + s] = std::max({merges[s].height, height[merges[s].first], height[merges[s].second]});
    }
    return height;
}

// Flat clusters of the merges that keep(step) accepts, as a representative per leaf.
template <typename Keep>
std::vector<std::size_t> flatClusters(const std::vector<Merge>& merges, std::size_t n, Keep keep) {
    // Expects keep to accept everything below a merge it accepts. A kept merge joins only the sets
    // of one leaf from each side, so a refused merge further down would leave part of that side
    // out.
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<std::size_t> leaf(n + merges.size());
    std::iota(leaf.begin(), leaf.begin() + static_cast<std::ptrdiff_t>(n), 0);
    for (std::size_t s = 0; s < merges.size(); ++s) {
        // Set for refused merges too, because later merges may name this node as a child.
        leaf[n + s] = leaf[merges[s].first];
        if (keep(s)) parent[root(parent, leaf[merges[s].second])] = root(parent, leaf[merges[s].first]);
    }
    std::vector<std::size_t> roots(n);
    for (std::size_t i = 0; i < n; ++i) roots[i] = root(parent, i);
    return roots;
}

// Members of every node: the leaves 0…n-1 have one each, merge s makes node n+s.
std::vector<std::size_t> nodeSizes(const std::vector<Merge>& merges, std::size_t n) {
    std::vector<std::size_t> size(n + merges.size(), 1);
    for (std::size_t s = 0; s < merges.size(); ++s) size[n + s] = size[merges[s].first] + size[merges[s].second];
    return size;
}

// The number of clusters of at least `minimum` members after each number of merges, 0…n-1.
std::vector<std::size_t> largeClustersAfter(const std::vector<Merge>& merges, const std::vector<std::size_t>& size,
                                            std::size_t n, std::size_t minimum) {
    std::vector<std::size_t> large{minimum <= 1 ? n : 0};
    for (std::size_t s = 0; s < merges.size(); ++s) {
        const std::size_t a = size[merges[s].first], b = size[merges[s].second];
        // With a minimum of 3, joining 2 and 2 adds a large cluster, 3 and 1 leaves the number as
        // it is, and 3 and 4 takes one away. Adding before subtracting keeps the unsigned value
        // from wrapping.
        large.push_back(large.back() + (a + b >= minimum ? 1 : 0) - (a >= minimum ? 1 : 0) - (b >= minimum ? 1 : 0));
    }
    return large;
}

// For a fixed number of clusters: how many merges to make. The merges are tried in order of how close
// their height is to the threshold, leaving out those that make a cluster below the minimum (they
// cannot change how many are large); the first that leaves exactly `count` large clusters wins, else
// the one that came closest (all merges, one cluster, when none comes closer).
std::size_t mergesForCount(const std::vector<Merge>& merges, std::size_t n, std::size_t count, std::size_t minimum,
                           double threshold) {
    const std::vector<std::size_t> size = nodeSizes(merges, n);
    const std::vector<std::size_t> large = largeClustersAfter(merges, size, n, minimum);
    std::vector<std::size_t> order(merges.size());
    std::iota(order.begin(), order.end(), 0);
    // With a threshold of 0.7 and heights 0.3, 0.6 and 0.9, the steps are tried in the order 1, 2,
    // 0. Equal distances stay in merge order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(merges[a].height - threshold) < std::abs(merges[b].height - threshold);
    });
    const auto miss = [&](std::size_t clusters) { return clusters > count ? clusters - count : count - clusters; };
    std::size_t best = merges.size();
    for (std::size_t s : order) {
        if (size[n + s] < minimum) continue;
        // Entry s + 1 is the state after merge s, since entry 0 is the state before any merge. The
        // strict comparison lets the candidate nearer the threshold win when two miss the count by
        // the same amount.
        if (miss(large[s + 1]) < miss(large[best])) best = s + 1;
        if (large[s + 1] == count) return s + 1;
    }
    return best;
}

// Renumbers labels 0… in order of first appearance.
std::vector<int> renumbered(const std::vector<std::size_t>& labels) {
    // Labels 7, 7, 2, 7 become 0, 0, 1, 0. The position in seen is the new number, so the search
    // costs time in proportion to the number of distinct labels.
    std::vector<int> result(labels.size());
    std::vector<std::size_t> seen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto found = std::find(seen.begin(), seen.end(), labels[i]);
        if (found == seen.end()) {
            seen.push_back(labels[i]);
            found = seen.end() - 1;
        }
        result[i] = static_cast<int>(found - seen.begin());
    }
    return result;
}

// Members of each cluster of labels numbered 0….
std::vector<std::size_t> clusterSizes(const std::vector<int>& labels) {
    std::vector<std::size_t> sizes;
    for (int label : labels) {
        // Grows to the highest label met so far; a number that no item carries keeps the size 0.
        if (static_cast<std::size_t>(label) >= sizes.size()) sizes.resize(static_cast<std::size_t>(label) + 1, 0);
        ++sizes[static_cast<std::size_t>(label)];
    }
    return sizes;
}

// The clusters with at least `minimum` members.
std::vector<int> largeClusters(const std::vector<std::size_t>& sizes, std::size_t minimum) {
    std::vector<int> large;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k] >= minimum) large.push_back(static_cast<int>(k));
    }
    return large;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        dot += double{a[i]} * b[i];
        na += double{a[i]} * a[i];
        nb += double{b[i]} * b[i];
    }
    // -2 lies below the range of a real cosine, -1 to 1, so a zero vector or a length mismatch
    // loses to any proper comparison.
    if (na <= 0 || nb <= 0 || a.size() != b.size()) return -2.0;  // never preferred
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

}  // namespace

int AgglomerativeClustering::minClusterSize(std::size_t count) const {
    // With the default setting of 12, 3 embeddings give 1, 40 give 4 and 300 give 12. nearbyint
    // rounds halves to even in the default rounding mode, so 25 give 2.
    const int tenth = static_cast<int>(std::nearbyint(0.1 * static_cast<double>(count)));
    return std::min(settings_.minClusterSize, std::max(1, tenth));
}

std::vector<int> AgglomerativeClustering::cluster(const std::vector<std::vector<float>>& embeddings) const {
    // Checked before the empty case, so a bad count throws even when there is nothing to cluster.
    if (settings_.clusterCount && *settings_.clusterCount < 1) throw std::invalid_argument("cluster count below one");
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    std::vector<std::vector<double>> points;
    points.reserve(n);
    for (const auto& embedding : embeddings) {
        if (embedding.empty() || embedding.size() != embeddings.front().size()) {
            throw std::invalid_argument("speaker embeddings must share one non-zero length");
        }
        // Between unit vectors the squared distance is 2 - 2·cosine, so the default threshold of
        // about 0.7046 lets two single embeddings merge from a cosine of about 0.75 upwards.
        const std::vector<float> unit = unitLength(embedding);
        points.emplace_back(unit.begin(), unit.end());
    }
    const std::vector<Merge> merges = centroidLinkage(points);
    const std::vector<double> heights = subtreeHeights(merges, n);
    // Compares the highest merge in the subtree, not the merge's own height, which gives
    // flatClusters() the nesting it needs.
    auto belowThreshold = [&](std::size_t s) { return heights[n + s] <= settings_.threshold; };
    const auto minimum = static_cast<std::size_t>(minClusterSize(n));
    std::vector<int> labels = renumbered(flatClusters(merges, n, belowThreshold));
    if (settings_.clusterCount) {
        const auto count = static_cast<std::size_t>(*settings_.clusterCount);
        if (count >= n) return renumbered(flatClusters(merges, n, [](std::size_t) { return false; }));
        // Where the threshold does not leave that many large clusters, merging stops at another point
        // instead; small clusters are folded in below either way.
        if (largeClusters(clusterSizes(labels), minimum).size() != count) {
            const std::size_t made = mergesForCount(merges, n, count, minimum, settings_.threshold);
            // A prefix of the merges also holds everything below each merge in it, as children
            // come first.
            labels = renumbered(flatClusters(merges, n, [&](std::size_t s) { return s < made; }));
        }
    }

    const std::vector<std::size_t> counts = clusterSizes(labels);
    const int clusterCount = static_cast<int>(counts.size());
    const std::vector<int> large = largeClusters(counts, minimum);
    // There is nothing to fold into when every cluster is below the minimum, so all embeddings
    // become one speaker.
    if (large.empty()) return std::vector<int>(n, 0);
    if (static_cast<int>(large.size()) == clusterCount) return labels;

    // Small clusters join the large cluster whose centroid is most similar to theirs.
    const auto centroids = clusterCentroids(embeddings, labels, clusterCount);
    // Positions in this list are not cluster numbers and must go back through large: with large =
    // {0, 2}, position 1 means cluster 2. The centroids stay fixed during the folding, so its
    // result does not depend on the order of the embeddings.
    std::vector<std::vector<float>> largeCentroids;
    for (int k : large) largeCentroids.push_back(centroids[static_cast<std::size_t>(k)]);
    std::vector<std::size_t> merged(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int label = labels[i];
        merged[i] = counts[static_cast<std::size_t>(label)] >= minimum
                        ? static_cast<std::size_t>(label)
                        : static_cast<std::size_t>(large[static_cast<std::size_t>(
                              nearestCentroid(centroids[static_cast<std::size_t>(label)], largeCentroids))]);
    }
    // Folding leaves gaps in the numbers, which this closes.
    return renumbered(merged);
}

std::vector<float> unitLength(const std::vector<float>& embedding) {
    double squares = 0;
    for (float value : embedding) squares += double{value} * value;
    // Written as a negation so that a NaN sum also returns the input unchanged, besides the zero
    // vector, which would divide by zero.
    if (!(squares > 0)) return embedding;
    const double norm = std::sqrt(squares);
    std::vector<float> unit(embedding.size());
    for (std::size_t i = 0; i < embedding.size(); ++i) unit[i] = static_cast<float>(embedding[i] / norm);
    return unit;
}

std::vector<std::vector<float>> clusterCentroids(const std::vector<std::vector<float>>& embeddings,
                                                 const std::vector<int>& labels, int clusterCount) {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the reference handed on by std::function would dangle.
    return clusterCentroids([&](std::size_t i) -> const std::vector<float>& { return embeddings[i]; }, labels,
                            clusterCount);
}

std::vector<std::vector<float>> clusterCentroids(const std::function<const std::vector<float>&(std::size_t)>& embedding,
                                                 const std::vector<int>& labels, int clusterCount) {
    // The first embedding sets the length for all, so none may be shorter.
    const std::size_t dimension = labels.empty() ? 0 : embedding(0).size();
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(clusterCount), std::vector<double>(dimension, 0.0));
    std::vector<int> counts(static_cast<std::size_t>(clusterCount), 0);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A label outside the range, such as a negative one, leaves its embedding out of every
        // mean.
        if (labels[i] < 0 || labels[i] >= clusterCount) continue;
        const auto unit = unitLength(embedding(i));
        auto& sum = sums[static_cast<std::size_t>(labels[i])];
        for (std::size_t d = 0; d < dimension; ++d) sum[d] += unit[d];
        ++counts[static_cast<std::size_t>(labels[i])];
    }
    std::vector<std::vector<float>> centroids(static_cast<std::size_t>(clusterCount), std::vector<float>(dimension));
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        // A cluster without members keeps a zero centroid, which cosine() ranks last.
        if (counts[k] == 0) continue;
        for (std::size_t d = 0; d < dimension; ++d) centroids[k][d] = static_cast<float>(sums[k][d] / counts[k]);
    }
    return centroids;
}

int nearestCentroid(const std::vector<float>& embedding, const std::vector<std::vector<float>>& centroids) {
    // An empty list also gives 0, so callers that use the result as an index need at least one
    // centroid.
    int best = 0;
    double bestSimilarity = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const double similarity = cosine(embedding, centroids[k]);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = static_cast<int>(k);
        }
    }
    return best;
}

}  // namespace quorvel::platform
