#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <random>
#include <vector>

#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/search/VectorPack.hpp"
#include "QuorvelKit/search/VectorRanking.hpp"

namespace quorvel {
namespace {

using VectorPack::Estimate;

constexpr double everything = -std::numeric_limits<double>::infinity();

std::vector<MeetingStore::StoredVector> numbered(const std::vector<std::vector<float>>& vectors) {
    std::vector<MeetingStore::StoredVector> stored;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        stored.push_back({static_cast<std::int64_t>(i + 1), Uuid(), vectors[i]});
    }
    return stored;
}

std::vector<Estimate> estimates(const std::vector<std::vector<float>>& vectors, const std::vector<float>& query,
                                double floor = everything) {
    std::vector<Estimate> found;
    EXPECT_TRUE(VectorPack::Query(query).estimate(VectorPack::make(numbered(vectors)), floor, found));
    return found;
}

// Random vectors like the embedders': dense, sparse, and sparse with repeated weights.
std::vector<std::vector<float>> randomVectors(std::mt19937& random, std::size_t count, std::size_t dimension) {
    std::normal_distribution<float> normal;
    std::uniform_int_distribution<std::size_t> slot(0, dimension - 1);
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> v(dimension, 0.0f);
        if (i % 3 == 0) {
            for (float& x : v) x = normal(random);
        } else {
            for (int k = 0; k < 40; ++k) v[slot(random)] += (i % 3 == 1 ? normal(random) : (k % 2 ? 1.0f : -0.5f));
        }
        vectors.push_back(VectorMath::normalized(v));
    }
    return vectors;
}

TEST(VectorPackTest, EveryEstimateHoldsTheExactCosine) {
    std::mt19937 random(11);
    for (const std::size_t dimension : {2u, 3u, 17u, 512u, 640u}) {
        const auto vectors = randomVectors(random, 300, dimension);
        for (std::size_t q = 0; q < 6; ++q) {
            const std::vector<float>& query = vectors[q * 7];
            const auto found = estimates(vectors, query);
            ASSERT_EQ(found.size(), vectors.size());
            for (const Estimate& e : found) {
                const float exact = VectorMath::cosine(query, vectors[e.segmentID - 1]);
                ASSERT_LE(e.lower, exact) << dimension;
                ASSERT_GE(e.upper, exact) << dimension;
                // Tight enough to leave most vectors out of a ranking.
                ASSERT_LT(e.upper - e.lower, 0.05) << dimension;
            }
        }
    }
}

TEST(VectorPackTest, VectorsOfEveryKindAreBoundedOrLeftOutAsTheCosineRuleHasIt) {
    const std::vector<std::vector<float>> vectors{
        {1, 0, 0},  {0.5f, 0.5f, 0}, {0, 0, 0}, {1, 2}, {}, {-1, 0, 0}, {0.3f, 0.1f, 0.9f}, {2, 2, 2}, {1, 0, 1},
        // Too short or too long for 32-bit sums to keep their precision, infinite, and without a length
        // where a component is not a number.
        {1e-12f, 0, 0}, {3e18f, 1e18f, 0}, {std::numeric_limits<float>::infinity(), 0, 0}, {std::nanf(""), 1, 0}};
    const std::vector<float> query{0.2f, 0.7f, 0.1f};
    const auto found = estimates(vectors, query);
    std::set<std::int64_t> reported;
    for (const Estimate& e : found) {
        reported.insert(e.segmentID);
        const auto& vector = vectors[e.segmentID - 1];
        const float exact = VectorMath::cosine(query, vector);
        if (std::isnan(exact)) {
            EXPECT_EQ(e.upper, std::numeric_limits<double>::infinity());
        } else {
            EXPECT_LE(e.lower, exact) << e.segmentID;
            EXPECT_GE(e.upper, exact) << e.segmentID;
        }
    }
    // The vectors of other lengths score 0 and are left out.
    EXPECT_EQ(reported, (std::set<std::int64_t>{1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13}));
    // Those without bounds are always reported, for their exact cosine to decide.
    for (const Estimate& e : found) {
        EXPECT_EQ(e.upper == std::numeric_limits<double>::infinity(), e.segmentID >= 10 && e.segmentID <= 12)
            << e.segmentID;
    }
}

TEST(VectorPackTest, AFloorLeavesOutWhatCannotReachIt) {
    std::mt19937 random(5);
    const auto vectors = randomVectors(random, 400, 64);
    const auto all = estimates(vectors, vectors[0]);
    const auto above = estimates(vectors, vectors[0], 0.3);
    std::size_t reaching = 0;
    for (const Estimate& e : all) reaching += e.upper >= 0.3 ? 1 : 0;
    EXPECT_EQ(above.size(), reaching);
    EXPECT_LT(above.size(), all.size());
}

TEST(VectorPackTest, QueriesAreBoundedOnlyWhereTheirSumsKeepTheirPrecision) {
    EXPECT_FALSE(VectorPack::Query::isBounded(0));
    EXPECT_FALSE(VectorPack::Query::isBounded(1e-30f));
    EXPECT_TRUE(VectorPack::Query::isBounded(1e-20f));
    EXPECT_TRUE(VectorPack::Query::isBounded(1));
    EXPECT_TRUE(VectorPack::Query::isBounded(1e30f));
    EXPECT_FALSE(VectorPack::Query::isBounded(1e31f));
    EXPECT_FALSE(VectorPack::Query::isBounded(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(VectorPack::Query::isBounded(std::nanf("")));
}

TEST(VectorPackTest, DamagedBytesAreRefusedWithoutAnEstimate) {
    const Bytes pack = VectorPack::make(numbered({{1, 0}, {0.6f, 0.8f}, {1, 2, 3}}));
    const VectorPack::Query query(std::vector<float>{1, 0});
    // Every shorter piece of the pack, and the pack with bytes after it.
    for (std::size_t size = 0; size < pack.size(); ++size) {
        std::vector<Estimate> found{{99, 0, 1}};
        EXPECT_FALSE(query.estimate(std::span(pack.data(), size), everything, found)) << size;
        EXPECT_EQ(found.size(), 1u) << size;
    }
    Bytes longer = pack;
    longer.push_back(0);
    std::vector<Estimate> found;
    EXPECT_FALSE(query.estimate(longer, everything, found));
    // Another format, and counts beyond any pack.
    Bytes otherMagic = pack;
    otherMagic[0] ^= 1;
    EXPECT_FALSE(query.estimate(otherMagic, everything, found));
    Bytes hugeCount = pack;
    hugeCount[12] = hugeCount[13] = hugeCount[14] = hugeCount[15] = 0xFF;
    EXPECT_FALSE(query.estimate(hugeCount, everything, found));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(query.estimate(pack, everything, found));
    EXPECT_EQ(found.size(), 2u);
}

// Hashed vectors, where most components are 0, as the hashing embedder makes them.
std::vector<std::vector<float>> hashedVectors(std::mt19937& random, std::size_t count, std::size_t dimension) {
    std::uniform_int_distribution<std::size_t> slot(0, dimension - 1);
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> v(dimension, 0.0f);
        for (int k = 0; k < 45; ++k) v[slot(random)] += k % 3 == 0 ? -0.5f : 1.0f;
        vectors.push_back(VectorMath::normalized(v));
    }
    return vectors;
}

TEST(VectorPackTest, HashedVectorsPackSmallerWithTheSameEstimates) {
    std::mt19937 random(17);
    const auto vectors = hashedVectors(random, 300, 512);
    const Bytes pack = VectorPack::make(numbered(vectors));
    // Whole codes alone would take 512 bytes a vector.
    EXPECT_LT(pack.size(), vectors.size() * 260);
    for (std::size_t q = 0; q < 5; ++q) {
        const std::vector<float>& query = vectors[q * 11];
        const auto found = estimates(vectors, query);
        ASSERT_EQ(found.size(), vectors.size());
        for (const Estimate& e : found) {
            const float exact = VectorMath::cosine(query, vectors[e.segmentID - 1]);
            ASSERT_LE(e.lower, exact);
            ASSERT_GE(e.upper, exact);
            ASSERT_LT(e.upper - e.lower, 0.05);
        }
    }
    // Every shorter piece is refused, and so is a code's place beyond the vector's length.
    const VectorPack::Query query(vectors[0]);
    for (std::size_t size = 0; size < pack.size(); size += 7) {
        std::vector<Estimate> found;
        EXPECT_FALSE(query.estimate(std::span(pack.data(), size), everything, found)) << size;
        EXPECT_TRUE(found.empty());
    }
    // The first place follows the magic, the group's header, and per vector its id, three numbers and count.
    Bytes farPlace = pack;
    const std::size_t firstPlace = 8 + 12 + vectors.size() * (8 + 12 + 4);
    farPlace[firstPlace] = farPlace[firstPlace + 1] = 0xFF;
    std::vector<Estimate> found;
    EXPECT_FALSE(query.estimate(farPlace, everything, found));
    EXPECT_TRUE(found.empty());
}

// Codes packed as the build before the form packed them: whole, without rounding, with no form in
// a group's header.
Bytes firstFormatPack(const std::vector<std::vector<std::int8_t>>& codes) {
    const auto append = [](Bytes& bytes, const auto& value) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof(value));
    };
    Bytes pack;
    append(pack, std::uint32_t{0x31505651});
    append(pack, std::uint32_t{1});
    append(pack, static_cast<std::uint32_t>(codes.front().size()));
    append(pack, static_cast<std::uint32_t>(codes.size()));
    for (std::size_t v = 0; v < codes.size(); ++v) append(pack, static_cast<std::int64_t>(v + 1));
    for (const auto& vector : codes) {
        double squares = 0;
        for (const std::int8_t c : vector) squares += c * c;
        append(pack, static_cast<float>(1 / std::sqrt(squares)));
    }
    for (std::size_t i = 0; i < 2 * codes.size(); ++i) append(pack, 0.0f);
    for (const auto& vector : codes) pack.insert(pack.end(), vector.begin(), vector.end());
    pack.resize(pack.size() + (8 - pack.size() % 8) % 8, 0);
    return pack;
}

// A pack of the first format, whose groups keep their codes whole without saying so, is read as before.
TEST(VectorPackTest, PacksOfTheFirstFormatAreStillRead) {
    const Bytes pack = firstFormatPack({{127, 0}, {0, 127}});
    std::vector<Estimate> found;
    ASSERT_TRUE(VectorPack::Query(std::vector<float>{1, 0}).estimate(pack, everything, found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].segmentID, 1);
    EXPECT_NEAR(found[0].lower, 1, 1e-4);
    EXPECT_NEAR(found[1].upper, 0, 1e-4);
}

// A pack of the first format is made again in today's form, smaller where most codes are 0 and with the
// very same estimates; one in today's form, or damaged, is not.
TEST(VectorPackTest, PacksOfTheFirstFormatAreRemadeWithTheSameEstimates) {
    std::mt19937 random(23);
    std::uniform_int_distribution<std::size_t> slot(0, 511);
    std::uniform_int_distribution<int> code(-127, 127);
    std::vector<std::vector<std::int8_t>> codes(200, std::vector<std::int8_t>(512, 0));
    for (auto& vector : codes) {
        vector[0] = 100;
        for (int k = 0; k < 40; ++k) vector[slot(random)] = static_cast<std::int8_t>(code(random));
    }
    const Bytes first = firstFormatPack(codes);
    const auto remade = VectorPack::remade(first);
    ASSERT_TRUE(remade);
    EXPECT_LT(remade->size(), first.size() / 2);
    for (std::size_t q = 0; q < 4; ++q) {
        const VectorPack::Query query(std::vector<float>(codes[q * 13].begin(), codes[q * 13].end()));
        std::vector<Estimate> before;
        std::vector<Estimate> after;
        ASSERT_TRUE(query.estimate(first, everything, before));
        ASSERT_TRUE(query.estimate(*remade, everything, after));
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].segmentID, before[i].segmentID);
            EXPECT_EQ(after[i].lower, before[i].lower);
            EXPECT_EQ(after[i].upper, before[i].upper);
        }
    }
    EXPECT_FALSE(VectorPack::remade(*remade));
    std::mt19937 other(5);
    EXPECT_FALSE(VectorPack::remade(VectorPack::make(numbered(randomVectors(other, 30, 64)))));
    for (std::size_t size = 0; size < first.size(); size += 501) {
        EXPECT_FALSE(VectorPack::remade(std::span(first.data(), size))) << size;
    }
}

// Candidates chosen from estimates are those chosen from exact similarities, for random estimates
// around random similarities: many near the minimum, the window's edge and the 150th place.
TEST(VectorRankingTest, ContendersHoldEveryCandidateOfTheExactRanking) {
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = 1 + random() % 600;
        const float best = 0.3f + static_cast<float>(random() % 700) / 1000.0f;
        std::uniform_real_distribution<float> similarity(best - 0.4f, best);
        std::uniform_real_distribution<double> slack(0, round % 2 ? 0.05 : 0.003);
        std::vector<VectorRanking::Ranked> exact;
        std::vector<Estimate> bounds;
        for (std::size_t i = 0; i < count; ++i) {
            // Equal similarities now and then, so that segment order decides.
            const float s = i % 11 == 0 && !exact.empty() ? exact.back().similarity : similarity(random);
            const auto id = static_cast<std::int64_t>(random() % 100'000);
            if (std::any_of(exact.begin(), exact.end(), [&](const auto& r) { return r.segmentID == id; })) continue;
            exact.push_back({id, s});
            bounds.push_back({id, s - slack(random), s + slack(random)});
        }
        const auto contenders = VectorRanking::contenders(bounds, 0.3f);
        std::vector<VectorRanking::Ranked> ofContenders;
        for (const auto& r : exact) {
            if (std::find(contenders.begin(), contenders.end(), r.segmentID) != contenders.end()) {
                ofContenders.push_back(r);
            }
        }
        ASSERT_EQ(VectorRanking::rank(ofContenders, 0.3f), VectorRanking::rank(exact, 0.3f)) << round;
    }
}

TEST(VectorRankingTest, RanksBestFirstWithinTheWindowAndInSegmentOrderWhenEqual) {
    const std::vector<VectorRanking::Ranked> similarities{
        {5, 0.5f}, {4, 0.9f}, {3, 0.64f}, {9, 0.7f}, {2, 0.7f}, {8, std::nanf("")}, {7, 0.29f}};
    EXPECT_EQ(VectorRanking::rank(similarities, 0.3f),
              (std::vector<VectorRanking::Ranked>{{4, 0.9f}, {2, 0.7f}, {9, 0.7f}}));
    EXPECT_TRUE(VectorRanking::rank({{1, 0.2f}}, 0.3f).empty());
}

}  // namespace
}  // namespace quorvel
