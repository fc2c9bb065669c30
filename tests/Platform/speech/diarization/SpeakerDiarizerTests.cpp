#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

namespace quorvel::platform {
namespace {

class SpeakerDiarizerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::useFewThreads(); }

    static SpeakerDiarizer diarizer(const std::string& segmentation = "segmentation.onnx") {
        return SpeakerDiarizer::load(testing::diarizationFixtures() / segmentation,
                                     testing::diarizationFixtures() / "embedding.onnx");
    }

    // Runs the diarizer and checks what holds for every result: progress rising to exactly 1, turns
    // sorted, inside the audio, one speaker each, speakers numbered by first turn, one unit-length
    // centroid per speaker and nothing else.
    static DiarizationResult checkedDiarization(const SpeakerDiarizer& diarizer, const std::vector<float>& samples,
                                                const DiarizationOptions& options = {}) {
        std::vector<double> reports;
        const DiarizationResult result = diarizer.diarize(samples, options, [&](double f) { reports.push_back(f); });
        EXPECT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        if (!reports.empty()) {
            EXPECT_EQ(reports.back(), 1.0);
        }
        const double duration = static_cast<double>(samples.size()) / 16000.0;
        int nextSpeaker = 0;
        std::set<int> speakers;
        for (std::size_t i = 0; i < result.segments.size(); ++i) {
            const DiarizedSegment& segment = result.segments[i];
            EXPECT_GE(segment.start, 0.0f);
            EXPECT_LT(segment.start, segment.end);
            EXPECT_LE(segment.end, static_cast<float>(duration) + 1e-4f);
            if (i > 0) {
                EXPECT_LE(result.segments[i - 1].start, segment.start);
            }
            EXPECT_EQ(segment.speakers.size(), 1u);
            if (segment.speakers.empty()) continue;
            const int speaker = segment.speakers[0];
            EXPECT_LE(speaker, nextSpeaker);
            if (speaker == nextSpeaker) ++nextSpeaker;
            speakers.insert(speaker);
        }
        std::set<int> keys;
        for (const auto& [speaker, centroid] : result.centroids) {
            keys.insert(speaker);
            EXPECT_EQ(centroid.size(), 16u);
            double squares = 0;
            for (float v : centroid) squares += double{v} * v;
            EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-5);
        }
        EXPECT_EQ(keys, speakers);
        return result;
    }
};

TEST_F(SpeakerDiarizerTest, TwoVoicesTakingTurnsBecomeWellFormedTurns) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel());
    const SpeakerDiarizer model = diarizer();
    const DiarizationResult result = checkedDiarization(model, samples);
    // Random weights give meaningless labels, but they do hear speech.
    ASSERT_FALSE(result.segments.empty());
    // Exclusive: no two turns overlap.
    for (std::size_t i = 1; i < result.segments.size(); ++i) {
        EXPECT_LE(result.segments[i - 1].end, result.segments[i].start + 1e-6f) << i;
    }
    // The same audio gives the same answer; overlap may stay when not exclusive. (Twelve seconds
    // are enough for these, and keep the test quick.)
    const std::vector<float> start(samples.begin(), samples.begin() + 12 * 16000);
    const DiarizationResult startResult = model.diarize(start, {}, nullptr);
    EXPECT_EQ(model.diarize(start, {}, nullptr), startResult);
    DiarizationOptions overlapping;
    overlapping.exclusive = false;
    checkedDiarization(model, start, overlapping);
}

TEST_F(SpeakerDiarizerTest, ShortAndEmptyRecordings) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    const SpeakerDiarizer model = diarizer();
    // Half a second of speech: one zero-padded window.
    const std::vector<float> half(audio.data_ptr<float>() + 24000, audio.data_ptr<float>() + 32000);
    checkedDiarization(model, half);
    EXPECT_EQ(checkedDiarization(model, {}), DiarizationResult{});
}

TEST_F(SpeakerDiarizerTest, NoSpeechGivesNoTurns) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    // Twelve seconds: two windows, the second zero-padded.
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + 12 * 16000);
    EXPECT_EQ(checkedDiarization(diarizer("segmentation-silent.onnx"), samples), DiarizationResult{});
}

TEST_F(SpeakerDiarizerTest, CorruptOrMismatchedModelsFailToLoad) {
    const auto folder = testing::diarizationFixtures();
    EXPECT_THROW(SpeakerDiarizer::load(folder / "embedding.onnx", folder / "segmentation.onnx"), ModelLoadError);
    const auto truncated = std::filesystem::path(::testing::TempDir()) / "truncated-embedding.onnx";
    {
        std::ifstream in(folder / "embedding.onnx", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 100));
    }
    EXPECT_THROW(SpeakerDiarizer::load(folder / "segmentation.onnx", truncated), ModelLoadError);
    std::filesystem::remove(truncated);
}

}  // namespace
}  // namespace quorvel::platform
