#include "Platform/speech/diarization/AgglomerativeClustering.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>

namespace quorvel::platform {
namespace {

// Embeddings scattered around unit directions: `speakers[i]` says which direction embedding i follows.
std::vector<std::vector<float>> voices(const std::vector<int>& speakers, float spread, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, spread);
    std::vector<std::vector<float>> embeddings;
    for (int speaker : speakers) {
        std::vector<float> embedding(32);
        for (float& value : embedding) value = noise(random);
        embedding[static_cast<std::size_t>(speaker)] += 1.0f;
        // Scale varies freely: only the direction may matter.
        for (float& value : embedding) value *= 0.5f + static_cast<float>(speaker + embeddings.size() % 3);
        embeddings.push_back(embedding);
    }
    return embeddings;
}

std::vector<int> repeated(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> result;
    for (auto [speaker, count] : runs) result.insert(result.end(), static_cast<std::size_t>(count), speaker);
    return result;
}

TEST(AgglomerativeClustering, FindsTheSpeakersOfSyntheticEmbeddings) {
    struct Case {
        std::string name;
        std::vector<int> speakers;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"one speaker", repeated({{0, 30}}), repeated({{0, 30}})},
        {"two speakers alternating", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {"three speakers", repeated({{2, 20}, {0, 20}, {1, 20}}), repeated({{0, 20}, {1, 20}, {2, 20}})},
        // 3 of 60 is below min(12, 6): the stray speaker joins its closest large cluster.
        {"speaker too small to be a cluster", repeated({{0, 30}, {1, 27}, {2, 3}}), repeated({{0, 30}, {1, 30}})},
    };
    const AgglomerativeClustering clustering({});
    for (const Case& c : cases) {
        const auto labels = clustering.cluster(voices(c.speakers, 0.05f));
        if (c.name == "speaker too small to be a cluster") {
            // Which large cluster absorbs it depends on the noise; it must be one of them.
            EXPECT_EQ(std::vector<int>(labels.begin(), labels.begin() + 57),
                      std::vector<int>(c.expected.begin(), c.expected.begin() + 57));
            for (std::size_t i = 57; i < 60; ++i) EXPECT_TRUE(labels[i] == 0 || labels[i] == 1) << c.name;
        } else {
            EXPECT_EQ(labels, c.expected) << c.name;
        }
    }
}

TEST(AgglomerativeClustering, NoLargeClusterMeansOneSpeaker) {
    // Thirty different directions, one embedding each: none reaches the size floor of 3.
    std::vector<int> speakers(30);
    std::iota(speakers.begin(), speakers.end(), 0);
    const AgglomerativeClustering clustering({});
    EXPECT_EQ(clustering.cluster(voices(speakers, 0.01f)), std::vector<int>(30, 0));
    // Two speakers of 11: the floor is min(12, round(2.2)) = 2, so both stand.
    EXPECT_EQ(clustering.cluster(voices(repeated({{0, 11}, {1, 11}}), 0.01f)), repeated({{0, 11}, {1, 11}}));
    EXPECT_TRUE(clustering.cluster({}).empty());
    EXPECT_THROW(clustering.cluster({{1, 0}, {1}}), std::invalid_argument);
}

TEST(AgglomerativeClustering, MinimumSizeFollowsTheTenthRule) {
    const AgglomerativeClustering clustering({});
    const std::map<std::size_t, int> expected = {{1, 1},  {4, 1},  {5, 1},    {14, 1},   {15, 2},
                                                 {25, 2}, {35, 4}, {119, 12}, {500, 12}, {1000, 12}};
    for (auto [count, size] : expected) EXPECT_EQ(clustering.minClusterSize(count), size) << count;
}

TEST(AgglomerativeClustering, CutsCentroidLinkageWhereSciPyDoes) {
    const at::Tensor points = testing::fixtureArray("clustering_points");
    const at::Tensor reference = testing::fixtureArray("clustering_flat_labels");
    std::vector<std::vector<float>> embeddings;
    for (std::int64_t i = 0; i < points.size(0); ++i) {
        embeddings.emplace_back(points[i].data_ptr<float>(), points[i].data_ptr<float>() + points.size(1));
    }
    // Size floor 1: the flat clusters themselves, compared as partitions.
    const auto labels = AgglomerativeClustering({.minClusterSize = 1}).cluster(embeddings);
    std::map<int, int> forward, backward;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int theirs = static_cast<int>(reference[static_cast<std::int64_t>(i)].item<float>());
        EXPECT_EQ(forward.emplace(labels[i], theirs).first->second, theirs) << i;
        EXPECT_EQ(backward.emplace(theirs, labels[i]).first->second, labels[i]) << i;
    }
    EXPECT_EQ(forward.size(), 7u);
}

TEST(AgglomerativeClustering, CentroidsAndNearestAssignment) {
    const std::vector<std::vector<float>> embeddings = {{2, 0}, {0, 3}, {4, 0}, {0, 0.5f}};
    const auto centroids = clusterCentroids(embeddings, {0, 1, 0, 1}, 2);
    EXPECT_EQ(centroids, (std::vector<std::vector<float>>{{1, 0}, {0, 1}}));
    EXPECT_EQ(nearestCentroid({0.9f, 0.1f}, centroids), 0);
    EXPECT_EQ(nearestCentroid({-1.0f, 5.0f}, centroids), 1);
    EXPECT_EQ(unitLength({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(unitLength({0, 0}), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace quorvel::platform
