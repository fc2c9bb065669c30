/*
 * Compares KaldiFbank with stored reference features, then checks that signals in a batch don't
 * affect each other and that a partial frame at the end is dropped.
 */
#include "Platform/speech/diarization/KaldiFbank.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(KaldiFbank, MatchesKaldiOnAChirpInNoise) {
    const at::Tensor input = testing::fixtureArray("fbank_input");
    const at::Tensor expected = testing::fixtureArray("fbank_expected");
    const at::Tensor features = KaldiFbank().compute(input.unsqueeze(0)).squeeze(0);
    ASSERT_EQ(features.sizes(), expected.sizes());
    EXPECT_LT(testing::relativeError(features, expected), 1e-4);
}

TEST(KaldiFbank, ComputesEachSignalOfABatchOnItsOwn) {
    const at::Tensor input = testing::fixtureArray("fbank_input");
    // Silence sits between two copies of the signal, so anything leaking from one row to the next
    // would disturb a result.
    const at::Tensor batch = at::stack({input, at::zeros_like(input), input});
    const at::Tensor features = KaldiFbank().compute(batch);
    EXPECT_TRUE(at::allclose(features[0], features[2]));
    // Silence sits on the floor: the log of the float epsilon.
    EXPECT_NEAR(features[1].max().item<float>(), std::log(std::numeric_limits<float>::epsilon()), 1e-5);
}

TEST(KaldiFbank, CountsOnlyWholeFrames) {
    struct Case {
        std::int64_t samples;
        std::int64_t frames;
    };
    // A frame spans 400 samples and the next starts 160 later: 160000 samples give 1 + 159600 /
    // 160, rounded down to 998.
    for (const Case& c : std::vector<Case>{{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {160000, 998}}) {
        EXPECT_EQ(KaldiFbank::frameCount(c.samples), c.frames) << c.samples;
        EXPECT_EQ(KaldiFbank().compute(at::zeros({1, c.samples})).size(1), c.frames) << c.samples;
    }
}

}  // namespace
}  // namespace quorvel::platform
