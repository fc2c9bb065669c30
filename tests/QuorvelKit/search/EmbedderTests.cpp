/*
 * Checks the embedders from the vector arithmetic upward: cosine, normalizing and mean first, then
 * hashed terms, sentence vectors from the platform, the blend of both, and the factory that
 * chooses between them. Fakes replace the platform provider, so the expected vectors can be worked
 * out by hand. Identifiers are tested as strictly as vectors, because they state the dimension,
 * revision and weight a vector was made with.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelKit/search/BlendedEmbedder.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/NLSentenceEmbedder.hpp"
#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {
namespace {

using Vector = std::vector<float>;

struct CosineCase {
    std::string name;
    Vector a;
    Vector b;
    float expected;
};

class CosineTest : public testing::TestWithParam<CosineCase> {};

TEST_P(CosineTest, MatchesExpected) {
    EXPECT_NEAR(VectorMath::cosine(GetParam().a, GetParam().b), GetParam().expected, 1e-6);
}

// Vectors that can't be compared, being of unequal length, zero or empty, give 0 instead of an
// error or NaN. For the parallel pair the dot product is 2 + 8 = 10 and the lengths multiply to √5
// · √20 = 10, hence 1.
INSTANTIATE_TEST_SUITE_P(VectorMath, CosineTest,
                         testing::Values(CosineCase{"UnequalLengths", {1, 0}, {1, 0, 0}, 0},
                                         CosineCase{"ZeroVector", {0, 0}, {1, 1}, 0},
                                         CosineCase{"BothEmpty", {}, {}, 0}, CosineCase{"Parallel", {1, 2}, {2, 4}, 1},
                                         CosineCase{"Opposite", {1, 0}, {-1, 0}, -1},
                                         CosineCase{"Orthogonal", {1, 0}, {0, 3}, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(VectorMathTest, Normalized) {
    const Vector unit = VectorMath::normalized(Vector{3, 4});
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    // A zero vector has no direction and is returned as it is, which avoids dividing by zero.
    EXPECT_EQ(VectorMath::normalized(Vector{0, 0}), (Vector{0, 0}));
    EXPECT_EQ(VectorMath::normalized(Vector{}), Vector{});
    // NaN is passed through and not mistaken for a zero length.
    const Vector notANumber{NAN, 1};
    EXPECT_TRUE(std::isnan(VectorMath::normalized(notANumber)[0]));
}

TEST(VectorMathTest, MeanSkipsVectorsOfOtherLengths) {
    EXPECT_EQ(VectorMath::mean({}), Vector{});
    // The first vector sets the length, so {3} is skipped and does not count in the divisor: (1 +
    // 3) / 2 = 2 and (2 + 4) / 2 = 3.
    EXPECT_EQ(VectorMath::mean({{1, 2}, {3}, {3, 4}}), (Vector{2, 3}));
    // Here the first vector is empty, so the expected length is 0 and {1} is the one left out.
    EXPECT_EQ(VectorMath::mean({{}, {1}}), Vector{});
}

// Fixed values guard the hash because it decides the slot and sign of each term. With another
// hash, vectors stored earlier would no longer be comparable with new ones.
TEST(HashingEmbedderTest, StableHashIsFnv1a) {
    EXPECT_EQ(HashingEmbedder::stableHash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(HashingEmbedder::stableHash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(HashingEmbedder::stableHash("foobar"), 0x85944171f73967e8ULL);
}

TEST(HashingEmbedderTest, IdentifierNamesTheDimension) {
    EXPECT_EQ(HashingEmbedder(256).identifier(), "hash-256-v1");
    EXPECT_EQ(HashingEmbedder(512).identifier(), "hash-512-v1");
}

TEST(HashingEmbedderTest, TextsWithoutTermsGiveZeros) {
    const HashingEmbedder embedder(256);
    // Stop words, single letters and punctuation leave no terms, and the result is a full-length
    // zero vector rather than an empty one.
    for (const char* text : {"the and of", "a b c", "?!, ...", ""}) {
        EXPECT_EQ(embedder.embed(text), Vector(256, 0.0f)) << text;
    }
}

TEST(HashingEmbedderTest, OneTermGivesOneSignedUnit) {
    const HashingEmbedder embedder(256);
    const Vector v = embedder.embed("budget");
    int nonZero = 0;
    for (const float x : v) {
        if (x != 0) {
            ++nonZero;
            EXPECT_EQ(std::abs(x), 1.0f);
        }
    }
    EXPECT_EQ(nonZero, 1);
    const std::uint64_t hash = HashingEmbedder::stableHash("budget");
    // The slot is the hash modulo the dimension, and the top bit of the hash picks the sign.
    EXPECT_EQ(v[hash % 256], (hash >> 63) == 0 ? 1.0f : -1.0f);
}

TEST(HashingEmbedderTest, OrderMattersOnlyThroughPairs) {
    // A large dimension makes it unlikely that terms and pairs share a slot; the checks below hold
    // only if the two terms and the pair land apart.
    const HashingEmbedder embedder(4096);
    const Vector forward = embedder.embed("budget review");
    const Vector backward = embedder.embed("review budget");
    EXPECT_EQ(forward, embedder.embed("budget review"));
    EXPECT_NE(forward, backward);
    EXPECT_NEAR(VectorMath::squaredLength(forward), 1.0f, 1e-5);
    // Same single-term slots, different pair slots: the unnormalized term parts agree.
    const float scale = std::sqrt(2.0f + 0.25f);
    // Two terms of weight 1 and one pair of weight 0.5 give a squared length of 1 + 1 + 0.25 =
    // 2.25. The vector was divided by 1.5, so each term stands at about 0.667, and multiplying by
    // the scale brings it back to 1.
    for (const auto* term : {"budget", "review"}) {
        const std::uint64_t hash = HashingEmbedder::stableHash(term);
        EXPECT_NEAR(std::abs(forward[hash % 4096]) * scale, 1.0f, 1e-5);
        EXPECT_NEAR(std::abs(backward[hash % 4096]) * scale, 1.0f, 1e-5);
    }
}

// Stands in for the platform: a vector from the text's length and first byte.
class FakeEmbedding : public platform::SentenceEmbedding {
public:
    std::int64_t dimension() const override { return 3; }
    std::int64_t revision() const override { return 2; }
    std::optional<std::vector<double>> vector(std::string_view text) const override {
        ++calls;
        lastText = std::string(text);
        if (text == "unknown") {
            return std::nullopt;
        }
        // Reading the first byte needs a text that isn't empty, which holds because the embedder
        // answers blank text without calling the platform.
        return std::vector<double>{static_cast<double>(text.size()), static_cast<double>(text[0]), 0.0};
    }
    mutable std::atomic<int> calls{0};
    mutable std::string lastText;
};

// Offers a model for "en" only; a null result for other codes means the language is unavailable.
// The embedding is shared, so tests can read its call count and last text after the embedder has
// used it.
class FakeProvider : public platform::SentenceEmbeddingProvider {
public:
    std::shared_ptr<platform::SentenceEmbedding> sentenceEmbedding(std::string_view code) const override {
        return code == "en" ? embedding : nullptr;
    }
    std::shared_ptr<FakeEmbedding> embedding = std::make_shared<FakeEmbedding>();
};

TEST(NLSentenceEmbedderTest, IdentifierAndAvailability) {
    FakeProvider provider;
    EXPECT_EQ(NLSentenceEmbedder::make(provider, "fr"), nullptr);
    const auto embedder = NLSentenceEmbedder::make(provider, "en");
    ASSERT_NE(embedder, nullptr);
    // The revision and dimension come from the model, so a new platform revision leads to a
    // different identifier.
    EXPECT_EQ(embedder->identifier(), "nl-sentence-en-r2-d3");
}

TEST(NLSentenceEmbedderTest, BlankTextAndMissingVectorGiveZeros) {
    FakeProvider provider;
    const auto embedder = NLSentenceEmbedder::make(provider, "en");
    EXPECT_EQ(embedder->embed(" \n\t "), Vector(3, 0.0f));
    // Blank text never reaches the platform, while "unknown" below is asked for once and still
    // ends in zeros.
    EXPECT_EQ(provider.embedding->calls, 0);
    EXPECT_EQ(embedder->embed("unknown"), Vector(3, 0.0f));
    EXPECT_EQ(provider.embedding->calls, 1);
}

TEST(NLSentenceEmbedderTest, TrimsCutsToTwoThousandCharactersAndNormalizes) {
    FakeProvider provider;
    const auto embedder = NLSentenceEmbedder::make(provider, "en");
    std::string longText = "  ";
    for (int i = 0; i < 5000; ++i) {
        longText += "é";  // two bytes, one character
    }
    const Vector v = embedder->embed(longText);
    // Skipping the two leading spaces and keeping 2,000 characters of two bytes gives 4,000 bytes.
    // A cut counted in bytes would keep half as many characters and could split one in the middle.
    EXPECT_EQ(provider.embedding->lastText, longText.substr(2, 4000));
    EXPECT_EQ(v, embedder->embed(longText.substr(2, 4000)));
    EXPECT_NEAR(VectorMath::squaredLength(v), 1.0f, 1e-6);
}

TEST(BlendedEmbedderTest, IdentifierWritesTheShortestWeight) {
    FakeProvider provider;
    const BlendedEmbedder blended(NLSentenceEmbedder::make(provider, "en"), HashingEmbedder(256), 0.5f);
    EXPECT_EQ(blended.identifier(), "blend(nl-sentence-en-r2-d3,hash-256-v1,0.5)");
    // 0.1f is not exactly one tenth, so printing all its digits would give a longer identifier;
    // the shortest text that reads back as the same float is expected.
    const BlendedEmbedder tenth(std::make_shared<HashingEmbedder>(8), HashingEmbedder(4), 0.1f);
    EXPECT_EQ(tenth.identifier(), "blend(hash-8-v1,hash-4-v1,0.1)");
}

TEST(BlendedEmbedderTest, AZeroHalfLeavesTheOtherAlone) {
    FakeProvider provider;
    const BlendedEmbedder blended(NLSentenceEmbedder::make(provider, "en"), HashingEmbedder(16), 0.5f);
    // No terms: the semantic half alone, zeros in the lexical positions.
    const Vector noTerms = blended.embed("the");
    // Three semantic positions come first, followed by 16 lexical ones.
    ASSERT_EQ(noTerms.size(), 19u);
    const Vector semantic = NLSentenceEmbedder::make(provider, "en")->embed("the");
    // With the lexical half at zero, the semantic half keeps its full unit length and is not
    // scaled down by the weights.
    EXPECT_EQ(Vector(noTerms.begin(), noTerms.begin() + 3), semantic);
    EXPECT_EQ(Vector(noTerms.begin() + 3, noTerms.end()), Vector(16, 0.0f));
    // No platform vector: the normalized lexical half after three zeros.
    const Vector noSemantic = blended.embed("unknown");
    EXPECT_EQ(Vector(noSemantic.begin(), noSemantic.begin() + 3), Vector(3, 0.0f));
    const Vector lexical = HashingEmbedder(16).embed("unknown");
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(noSemantic[3 + i], lexical[i], 1e-6);
    }
}

TEST(BlendedEmbedderTest, HalvesCarryTheirWeightedShare) {
    FakeProvider provider;
    const BlendedEmbedder blended(NLSentenceEmbedder::make(provider, "en"), HashingEmbedder(16), 0.5f);
    const Vector v = blended.embed("budget review");
    const float semanticShare = std::sqrt(VectorMath::squaredLength(std::span(v).first(3)));
    // The semantic half enters with length 1 and the lexical half with 0.5, so the joined length
    // is √1.25 ≈ 1.118 and the semantic share is about 0.894.
    EXPECT_NEAR(semanticShare, 1.0f / std::sqrt(1.25f), 1e-5);
}

TEST(EmbedderFactoryTest, ChoosesByAvailability) {
    // Without a sentence model the hashed vector stands alone at 512 slots; beside a model it
    // takes 256.
    EXPECT_EQ(EmbedderFactory::make()->identifier(), "hash-512-v1");
    EXPECT_EQ(EmbedderFactory::make()->embed("budget").size(), 512u);
    FakeProvider provider;
    EXPECT_EQ(EmbedderFactory::make(provider)->identifier(), "blend(nl-sentence-en-r2-d3,hash-256-v1,0.5)");
}

}  // namespace
}  // namespace quorvel
