/*
 * Checks the speaker embedding network against stored reference output, and that its results do
 * not depend on which speakers are pooled together. Waveforms come one row per window, while
 * weights have a second dimension for the speakers in that window; embed returns one vector for
 * each window and speaker. The last test covers cancellation through a stop token, both in embed
 * and in the trunk step on its own.
 */
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"

#include "Platform/speech/diarization/DiarizationCancelled.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <stop_token>

namespace quorvel::platform {
namespace {

class SpeakerEmbeddingModelTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SpeakerEmbeddingModelTest, MatchesTheReferenceWithMaskWeightedPooling) {
    testing::useFewThreads();
    const SpeakerEmbeddingModel model = SpeakerEmbeddingModel::load(testing::diarizationFixtures() / GetParam());
    const at::Tensor waveforms = testing::fixtureArray("embedding_input");
    const at::Tensor weights = testing::fixtureArray("embedding_weights");
    const at::Tensor expected = testing::fixtureArray("embedding_expected");
    // Matches the small fixture network, whose embeddings have 16 values.
    EXPECT_EQ(model.dimension(), 16);
    const at::Tensor actual = model.embed(waveforms, weights);
    // Stops here on a shape mismatch, before the values are compared.
    ASSERT_EQ(actual.sizes(), expected.sizes());
    EXPECT_LT(testing::relativeError(actual, expected, 1e-2), 1e-4);
}

// Weights folded into the convolutions by the exporter, or kept as batch normalizations.
INSTANTIATE_TEST_SUITE_P(Exports, SpeakerEmbeddingModelTest,
                         ::testing::Values("embedding.onnx", "embedding-batchnorm.onnx"),
                         [](const auto& info) { return info.param == "embedding.onnx" ? "Folded" : "BatchNorm"; });

TEST(SpeakerEmbeddingModel, OneTrunkPassServesEverySpeaker) {
    testing::useFewThreads();
    const SpeakerEmbeddingModel model = SpeakerEmbeddingModel::load(testing::diarizationFixtures() / "embedding.onnx");
    // narrow to one window keeps the batch dimension that embed expects; indexing would drop it.
    const at::Tensor waveforms = testing::fixtureArray("embedding_input").narrow(0, 0, 1);
    const at::Tensor weights = testing::fixtureArray("embedding_weights").narrow(0, 0, 1);
    const at::Tensor together = model.embed(waveforms, weights);
    for (std::int64_t s = 0; s < 3; ++s) {
        // Pools with the mask of speaker s alone. The result then has a single speaker, at index 0
        // of dimension 1, and is compared with index s of the joint result.
        const at::Tensor alone = model.embed(waveforms, weights.narrow(1, s, 1));
        // A small tolerance rather than equality, as floating-point sums may round differently
        // when grouped in another way.
        EXPECT_TRUE(at::allclose(together.select(1, s), alone.select(1, 0), 1e-5, 1e-6)) << s;
    }
}

// A pass of many windows, each a few tenths of a second on a thread, looks at the stop between the
// trunk's blocks: stopped, it is cancelled.
TEST(SpeakerEmbeddingModel, AStoppedPassIsCancelled) {
    testing::useFewThreads();
    const SpeakerEmbeddingModel model = SpeakerEmbeddingModel::load(testing::diarizationFixtures() / "embedding.onnx");
    const at::Tensor waveforms = testing::fixtureArray("embedding_input");
    const at::Tensor weights = testing::fixtureArray("embedding_weights");
    std::stop_source stop;
    // With a token whose stop has not been requested the pass completes and returns both windows,
    // which shows that the exceptions below come from the stop and not from the token's presence.
    // This must run first, because a requested stop cannot be withdrawn.
    EXPECT_EQ(model.embed(waveforms, weights, stop.get_token()).size(0), 2);
    stop.request_stop();
    EXPECT_THROW(model.embed(waveforms, weights, stop.get_token()), DiarizationCancelled);
    // features takes no token, so the exception must come from trunk itself.
    EXPECT_THROW(model.trunk(model.features(waveforms), stop.get_token()), DiarizationCancelled);
}

}  // namespace
}  // namespace quorvel::platform
