#include "Platform/speech/diarization/AgglomerativeClustering.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>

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

// Embedding i scattered around directions[speakers[i]].
std::vector<std::vector<float>> around(const std::vector<std::vector<float>>& directions,
                                       const std::vector<int>& speakers) {
    std::mt19937 random(4);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<std::vector<float>> embeddings;
    for (int speaker : speakers) {
        std::vector<float> embedding = directions[static_cast<std::size_t>(speaker)];
        embedding.resize(16, 0.0f);
        for (float& value : embedding) value += noise(random);
        embeddings.push_back(embedding);
    }
    return embeddings;
}

// The clusters as sets of embedding indices, to compare partitions whatever their numbering.
std::set<std::set<std::size_t>> partition(const std::vector<int>& labels) {
    std::map<int, std::set<std::size_t>> members;
    for (std::size_t i = 0; i < labels.size(); ++i) members[labels[i]].insert(i);
    std::set<std::set<std::size_t>> result;
    for (auto& [label, indices] : members) result.insert(indices);
    return result;
}

std::set<std::size_t> range(std::size_t first, std::size_t end) {
    std::set<std::size_t> result;
    for (std::size_t i = first; i < end; ++i) result.insert(i);
    return result;
}

TEST(AgglomerativeClustering, ClusterCountDecidesWhereMergingStops) {
    // Speakers 0 and 1 are 0.5 rad apart, closer than the threshold; speaker 2 is far from both, and
    // direction 3 a stray voice heard once.
    const std::vector<std::vector<float>> directions = {
        {1, 0, 0, 0}, {std::cos(0.5f), std::sin(0.5f), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const auto three = around(directions, repeated({{0, 20}, {1, 20}, {2, 20}}));
    auto clustered = [](const std::vector<std::vector<float>>& embeddings, std::optional<int> count) {
        return partition(AgglomerativeClustering({.clusterCount = count}).cluster(embeddings));
    };
    using Partition = std::set<std::set<std::size_t>>;
    EXPECT_EQ(clustered(three, std::nullopt), (Partition{range(0, 40), range(40, 60)}));
    EXPECT_EQ(clustered(three, 3), (Partition{range(0, 20), range(20, 40), range(40, 60)}));
    EXPECT_EQ(clustered(three, 2), (Partition{range(0, 40), range(40, 60)}));
    EXPECT_EQ(clustered(three, 1), (Partition{range(0, 60)}));
    // One more than there are: no stopping point splits a speaker into two of the minimum size, so the
    // nearest is taken rather than a cluster of a few strays.
    EXPECT_EQ(clustered(three, 4), (Partition{range(0, 20), range(20, 40), range(40, 60)}));
    // The stray voice joins a speaker rather than becoming one of the two.
    const auto stray = around(directions, repeated({{0, 30}, {2, 30}, {3, 1}}));
    const Partition two = clustered(stray, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two.count(range(0, 30)) + two.count(range(30, 60)) == 1);
    // Fewer embeddings than speakers asked for: one cluster each.
    EXPECT_EQ(clustered(around(directions, {0, 0, 1, 2}), 6), (Partition{{0}, {1}, {2}, {3}}));
    EXPECT_THROW(AgglomerativeClustering({.clusterCount = 0}).cluster(three), std::invalid_argument);
}

std::vector<std::vector<float>> fixtureRows(const std::string& name) {
    const at::Tensor values = testing::fixtureArray(name).contiguous();
    std::vector<std::vector<float>> rows;
    for (std::int64_t i = 0; i < values.size(0); ++i) {
        rows.emplace_back(values[i].data_ptr<float>(), values[i].data_ptr<float>() + values.size(1));
    }
    return rows;
}

TEST(AgglomerativeClustering, ClusterCountFollowsTheReferenceRecipe) {
    // The fixture writer's own reading of the recipe, on two tight groups and on loose groups with
    // strays: asked for more speakers than the points hold, both give what the points do hold.
    const struct Case {
        std::string points;
        int count;
        std::size_t clusters;
    } cases[] = {{"two_groups", 1, 1},   {"two_groups", 2, 2},   {"two_groups", 3, 2},   {"loose_groups", 2, 2},
                 {"loose_groups", 3, 3}, {"loose_groups", 4, 3}, {"loose_groups", 5, 3}, {"loose_groups", 6, 3}};
    for (const auto& [points, count, clusters] : cases) {
        const auto labels =
            AgglomerativeClustering({.clusterCount = count}).cluster(fixtureRows("count_" + points + "_points"));
        const at::Tensor expected = testing::fixtureArray("count_" + points + "_" + std::to_string(count) + "_labels");
        std::vector<int> reference;
        for (std::int64_t i = 0; i < expected.numel(); ++i)
            reference.push_back(static_cast<int>(expected[i].item<float>()));
        EXPECT_EQ(partition(labels), partition(reference)) << points << ", " << count;
        EXPECT_EQ(partition(labels).size(), clusters) << points << ", " << count;
    }
}

TEST(AgglomerativeClustering, MinimumSizeFollowsTheTenthRule) {
    const AgglomerativeClustering clustering({});
    const std::map<std::size_t, int> expected = {{1, 1},  {4, 1},  {5, 1},    {14, 1},   {15, 2},
                                                 {25, 2}, {35, 4}, {119, 12}, {500, 12}, {1000, 12}};
    for (auto [count, size] : expected) EXPECT_EQ(clustering.minClusterSize(count), size) << count;
}

TEST(AgglomerativeClustering, CutsCentroidLinkageWhereSciPyDoes) {
    const auto embeddings = fixtureRows("clustering_points");
    const at::Tensor reference = testing::fixtureArray("clustering_flat_labels");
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
