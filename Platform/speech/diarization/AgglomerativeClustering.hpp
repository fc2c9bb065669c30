#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::platform {

// Groups speaker embeddings of short windows into speakers: agglomerative clustering with centroid
// linkage on unit-length embeddings, cut at a distance threshold; clusters smaller than the minimum
// size are folded into the nearest large one.
//
// With a cluster count, when the threshold does not leave that many clusters of the minimum size,
// merging stops instead at the merge nearest the threshold's height that does; when no merge does,
// at the one that comes closest (a count that cannot be had gives fewer, larger clusters rather than
// small ones), and the small clusters are folded in as before. n embeddings or fewer make n clusters.
class AgglomerativeClustering {
public:
    struct Settings {
        double threshold = 0.7045654963945799;
        int minClusterSize = 12;
        std::optional<int> clusterCount = std::nullopt;  // at least 1 (std::invalid_argument)
        bool operator==(const Settings&) const = default;
    };

    explicit AgglomerativeClustering(Settings settings) : settings_(settings) {}

    // One cluster number per embedding, numbered 0… in order of first appearance. All embeddings must
    // have the same length; none may be empty.
    std::vector<int> cluster(const std::vector<std::vector<float>>& embeddings) const;

    // The minimum size that applies to n embeddings: min(minClusterSize, max(1, round(n / 10))).
    int minClusterSize(std::size_t count) const;

private:
    Settings settings_;
};

// The embedding scaled to unit length (unchanged when it is all zeros).
std::vector<float> unitLength(const std::vector<float>& embedding);

// Mean of the unit-length embeddings labelled with each cluster number 0…clusterCount-1.
std::vector<std::vector<float>> clusterCentroids(const std::vector<std::vector<float>>& embeddings,
                                                 const std::vector<int>& labels, int clusterCount);
// The same of embeddings kept elsewhere: embedding(i) is the one labels[i] belongs to.
std::vector<std::vector<float>> clusterCentroids(const std::function<const std::vector<float>&(std::size_t)>& embedding,
                                                 const std::vector<int>& labels, int clusterCount);

// The index of the centroid closest to the embedding by cosine similarity (the first on ties).
int nearestCentroid(const std::vector<float>& embedding, const std::vector<std::vector<float>>& centroids);

}  // namespace quorvel::platform
