#include "Platform/media/VoiceActivityChunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>

#include "Platform/media/AudioLoader.hpp"
#include "support/SilentAudio.hpp"

namespace quorvel::platform {
namespace {

constexpr std::size_t rate = VoiceActivityChunker::sampleRate;

// Audio made of alternating spans: a 440 Hz tone standing in for speech, then silence.
struct Span {
    double seconds;
    bool tone;
};

std::vector<float> audio(const std::vector<Span>& spans, float silenceLevel = 0) {
    std::vector<float> samples;
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> uniform(-silenceLevel, silenceLevel);
    for (const Span& span : spans) {
        const auto count = static_cast<std::size_t>(std::lround(span.seconds * rate));
        for (std::size_t i = 0; i < count; ++i) {
            samples.push_back(span.tone
                                  ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate))
                                  : (silenceLevel > 0 ? uniform(noise) : 0.0f));
        }
    }
    return samples;
}

// Chunk boundaries in seconds, for readable expectations.
std::vector<double> cuts(const std::vector<AudioChunk>& chunks) {
    std::vector<double> result;
    for (std::size_t i = 1; i < chunks.size(); ++i) result.push_back(chunks[i].startTime());
    return result;
}

void expectContiguous(const std::vector<AudioChunk>& chunks, std::size_t total) {
    std::size_t next = 0;
    for (const AudioChunk& chunk : chunks) {
        ASSERT_EQ(chunk.startSample, next);
        ASSERT_GT(chunk.sampleCount, 0u);
        ASSERT_LE(chunk.sampleCount, VoiceActivityChunker::windowSamples);
        next += chunk.sampleCount;
    }
    ASSERT_EQ(next, total);
}

struct CutCase {
    std::string name;
    std::vector<Span> spans;
    std::vector<double> expectedCuts;
    float silenceLevel = 0;
};

class VoiceActivityChunkerCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(VoiceActivityChunkerCuts, CutsInTheMiddleOfTheLongestLateSilence) {
    const CutCase& test = GetParam();
    const auto samples = audio(test.spans, test.silenceLevel);

    const auto chunks = VoiceActivityChunker::chunks(samples);

    expectContiguous(chunks, samples.size());
    const auto found = cuts(chunks);
    ASSERT_EQ(found.size(), test.expectedCuts.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], test.expectedCuts[i], 1e-9) << "cut " << i;
}

INSTANTIATE_TEST_SUITE_P(
    , VoiceActivityChunkerCuts,
    ::testing::Values(
        // The 2-s pause at 20–22 s beats the 1-s one at 10–11 s (and that one is in the first half).
        CutCase{"longestPauseInSecondHalf", {{10, true}, {1, false}, {9, true}, {2, false}, {18, true}}, {21.0}},
        // A long pause in the first half is never taken: the window would be too short.
        CutCase{"firstHalfPauseIgnored", {{5, true}, {4, false}, {7, true}, {0.5, false}, {23.5, true}}, {16.25}},
        // Only the part of a pause inside the second half counts: 13–17 s gives 15–17 s.
        CutCase{"pauseStraddlingTheHalf", {{13, true}, {4, false}, {23, true}}, {16.0}},
        // Of two equally long pauses the later one is taken.
        CutCase{"laterOfEqualPauses", {{16, true}, {1, false}, {8, true}, {1, false}, {14, true}}, {25.5}},
        // Speech without pauses is cut at the full window.
        CutCase{"noPause", {{70, true}}, {30.0, 60.0}},
        // Room noise far below the speech counts as silence.
        CutCase{"noisyPause", {{19, true}, {3, false}, {18, true}}, {20.5}, 0.005f},
        // Each window looks for its own pause.
        CutCase{"severalWindows",
                {{20, true}, {1, false}, {24, true}, {2, false}, {20, true}, {0.4, false}, {10, true}},
                {20.5, 46.0, 67.2}},
        // Exactly one window needs no cut; one sample more does.
        CutCase{"exactlyOneWindow", {{30, true}}, {}}, CutCase{"oneWindowAndAFrame", {{30.1, true}}, {30.0}}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceActivityChunker, CutsRealSpeechInAPause) {
    const char* testData = std::getenv("QUORVEL_TESTDATA");
    ASSERT_NE(testData, nullptr);
    const auto speech = AudioLoader::loadMonoSamples(std::filesystem::path(testData) / "whisper" / "jfk.flac");
    std::vector<float> samples;
    for (int copy = 0; copy < 3; ++copy) samples.insert(samples.end(), speech.begin(), speech.end());

    const auto chunks = VoiceActivityChunker::chunks(samples);

    expectContiguous(chunks, samples.size());
    ASSERT_EQ(chunks.size(), 2u);
    const std::size_t cut = chunks[1].startSample;
    EXPECT_GE(cut, 15 * rate);
    // The tenth of a second around the cut is far quieter than the speech as a whole.
    const auto level = [&](std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(to - from));
    };
    EXPECT_LT(level(cut - rate / 20, cut + rate / 20), 0.2 * level(0, samples.size()));
}

TEST(VoiceActivityChunker, EmptyAudioHasNoChunks) { EXPECT_TRUE(VoiceActivityChunker::chunks({}).empty()); }

TEST(VoiceActivityChunker, ShortAudioIsOneChunk) {
    const std::vector<float> tenthOfASecond(rate / 10, 0.25f);
    EXPECT_EQ(VoiceActivityChunker::chunks(tenthOfASecond), (std::vector<AudioChunk>{{0, rate / 10}}));
    const std::vector<float> oneSample(1, 0.0f);
    EXPECT_EQ(VoiceActivityChunker::chunks(oneSample), (std::vector<AudioChunk>{{0, 1, false}}));
}

TEST(VoiceActivityChunker, HoursOfSilenceAreCutEveryWindow) {
    const quorvel::testing::SilentAudio threeHours(3 * 3600);
    const std::span<const float> silence = threeHours.samples();

    const auto chunks = VoiceActivityChunker::chunks(silence);

    expectContiguous(chunks, silence.size());
    // A silent window is all pause: its second half's middle, 22.5 s in.
    EXPECT_EQ(chunks.front().sampleCount, 22 * rate + rate / 2);
    EXPECT_EQ(chunks.size(), 480u);
    EXPECT_TRUE(std::none_of(chunks.begin(), chunks.end(), [](const AudioChunk& chunk) { return chunk.voiced; }));
}

TEST(VoiceActivityChunker, ChunksOfNearDigitalSilenceAreNotVoiced) {
    // 10 s of tone, 50 s of pause, 10 s of tone: three chunks, the middle one all pause.
    const struct Case {
        float pauseLevel;
        bool pauseVoiced;
    } cases[] = {{0.0f, false}, {0.0005f, false}, {0.005f, true}};  // the last is room noise, not silence
    for (const auto& [level, pauseVoiced] : cases) {
        const auto chunks = VoiceActivityChunker::chunks(audio({{10, true}, {50, false}, {10, true}}, level));
        ASSERT_EQ(chunks.size(), 3u) << level;
        EXPECT_TRUE(chunks[0].voiced);
        EXPECT_EQ(chunks[1].voiced, pauseVoiced) << level;
        EXPECT_TRUE(chunks[2].voiced);
    }
    // One click is enough, also in the last, shorter frame.
    std::vector<float> click(rate / 10 + 10, 0.0f);
    click.back() = 0.5f;
    EXPECT_TRUE(VoiceActivityChunker::chunks(click).front().voiced);
}

TEST(VoiceActivityChunker, NonFiniteSamplesCountAsSilence) {
    auto samples = audio({{20, true}, {2, false}, {20, true}});
    // A pause of NaN and infinities at 26–28 s, longer than the real one at 20–22 s.
    for (std::size_t i = 26 * rate; i < 28 * rate + rate / 2; ++i)
        samples[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    // A stray NaN inside the speech does not make its frame silent.
    samples[5 * rate] = std::numeric_limits<float>::quiet_NaN();

    const auto chunks = VoiceActivityChunker::chunks(samples);

    expectContiguous(chunks, samples.size());
    EXPECT_EQ(cuts(chunks), std::vector<double>{27.25});

    const std::vector<float> allNaN(40 * rate, std::numeric_limits<float>::quiet_NaN());
    const auto nothing = VoiceActivityChunker::chunks(allNaN);
    expectContiguous(nothing, allNaN.size());
    EXPECT_TRUE(std::none_of(nothing.begin(), nothing.end(), [](const AudioChunk& chunk) { return chunk.voiced; }));
}

}  // namespace
}  // namespace quorvel::platform
