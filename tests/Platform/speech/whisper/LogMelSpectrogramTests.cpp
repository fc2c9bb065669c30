/*
 * Compares the mel filter bank and the features of a speech sample with stored reference arrays,
 * then checks that input without usable sound still gives a full window at the floor value.
 */
#include "Platform/speech/whisper/LogMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::relativeError;
using testing::whisperArray;

// The parameter is the number of mel bins, which also ends the names of the reference arrays, so a
// new value needs its own two fixtures.
class LogMelSpectrogramTest : public ::testing::TestWithParam<int> {};

TEST_P(LogMelSpectrogramTest, FilterBankMatchesWhisper) {
    const int bins = GetParam();
    const auto expected = whisperArray("mel_" + std::to_string(bins));
    const auto computed = LogMelSpectrogram::filterBank(bins);
    // Checked first, because the subtraction below would broadcast or throw on different shapes.
    ASSERT_EQ(computed.sizes(), expected.sizes());
    EXPECT_LT((computed - expected).abs().max().item<double>(), 1e-6);
}

TEST_P(LogMelSpectrogramTest, FeaturesOfRealSpeechMatchTheReference) {
    const int bins = GetParam();
    const auto samples = testing::whisperSamples("jfk_samples");
    const auto features = LogMelSpectrogram(bins).window(samples);
    const auto expected = whisperArray("jfk_mel_" + std::to_string(bins));
    ASSERT_EQ(features.sizes(), expected.sizes());
    EXPECT_LT(relativeError(features, expected), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Bins, LogMelSpectrogramTest, ::testing::Values(80, 128));

TEST(LogMelSpectrogramEdgeTest, SilenceEmptyInputAndNonFiniteSamplesGiveTheFloor) {
    const LogMelSpectrogram mel(80);
    // A NaN or an infinity that reached the transform would spread through its whole frame, so the
    // flat result expected below shows that such samples count as silence.
    std::vector<float> broken(16000, std::numeric_limits<float>::quiet_NaN());
    broken[5] = std::numeric_limits<float>::infinity();
    for (const auto& samples : {std::vector<float>{}, std::vector<float>(1600, 0.0f), broken}) {
        const auto features = mel.window(samples);
        ASSERT_EQ(features.sizes(), (std::vector<std::int64_t>{80, 3000}));
        // log10 of the 1e-10 floor, scaled: (-10 + 4) / 4.
        EXPECT_TRUE(at::allclose(features, at::full_like(features, -1.5)));
    }
}

}  // namespace
}  // namespace quorvel::platform
