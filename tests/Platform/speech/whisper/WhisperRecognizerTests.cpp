#include "Platform/speech/whisper/WhisperRecognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"
#include "support/SilentAudio.hpp"

namespace quorvel::platform {
namespace {

class WhisperRecognizerTest : public ::testing::Test {
protected:
    std::unique_ptr<WhisperRecognizer> recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 4);
    std::vector<float> speech = testing::whisperSamples("jfk_samples");

    static DecodingOptions quick() {
        DecodingOptions options;
        options.sampleLength = 8;  // random weights babble; keep each window short
        return options;
    }
};

TEST_F(WhisperRecognizerTest, ResultsComeInAudioOrderWithTimesInsideTheirWindows) {
    std::vector<float> samples;
    for (int i = 0; i < 4; ++i) samples.insert(samples.end(), speech.begin(), speech.end());  // 44 s: two windows
    std::mutex mutex;
    std::vector<RecognizedSegment> reported;
    const auto results = recognizer->transcribe(samples, quick(),
                                                [&](const std::vector<RecognizedSegment>& batch) {
                                                    std::lock_guard lock(mutex);
                                                    EXPECT_FALSE(batch.empty());
                                                    reported.insert(reported.end(), batch.begin(), batch.end());
                                                },
                                                {});
    size_t segments = 0;
    float previousStart = 0;
    for (const auto& result : results) {
        EXPECT_FALSE(result.language.empty());
        for (const auto& segment : result.segments) {
            EXPECT_GE(segment.start, previousStart);
            EXPECT_LE(segment.start, segment.end);
            EXPECT_LE(segment.end, samples.size() / 16000.0 + 30.0);
            ASSERT_TRUE(segment.words.has_value());
            for (const auto& word : *segment.words) {
                EXPECT_GE(word.probability, 0.0f);
                EXPECT_LE(word.probability, 1.0f);
                EXPECT_LE(word.start, word.end);
            }
            previousStart = segment.start;
            ++segments;
        }
    }
    EXPECT_EQ(reported.size(), segments);
}

TEST_F(WhisperRecognizerTest, WorkersShareTheModelAndAgreeWithOneWorker) {
    // One thread per worker either way, so both runs add up their sums in the same order.
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 1);
    std::vector<float> samples;
    for (int i = 0; i < 4; ++i) samples.insert(samples.end(), speech.begin(), speech.end());
    auto one = quick();
    one.concurrentWorkers = 1;
    auto many = quick();
    many.concurrentWorkers = 16;
    EXPECT_EQ(recognizer->transcribe(samples, one, {}, {}), recognizer->transcribe(samples, many, {}, {}));
}

TEST_F(WhisperRecognizerTest, BadAudioGivesEmptyOrOrdinaryResults) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> broken(speech.begin(), speech.begin() + 32000);
    for (size_t i = 0; i < broken.size(); i += 3) broken[i] = nan;
    const struct Case {
        const char* what;
        std::vector<float> samples;
        bool silent;  // no result at all; otherwise at most one
    } cases[] = {
        {"no audio", {}, true},
        {"a tenth of a second of silence", std::vector<float>(1600, 0.0f), true},
        {"a tenth of a second of speech", {speech.begin() + 32000, speech.begin() + 33600}, false},
        {"every third sample not a number", broken, false},
        {"nothing but not-a-number", std::vector<float>(32000, nan), true},
    };
    for (const auto& [what, samples, silent] : cases) {
        const auto results = recognizer->transcribe(samples, quick(), {}, {});
        EXPECT_LE(results.size(), silent ? 0u : 1u) << what;
        for (const auto& result : results) {
            for (const auto& segment : result.segments) EXPECT_LE(segment.start, segment.end) << what;
        }
    }
}

TEST_F(WhisperRecognizerTest, HoursOfSilenceGiveNoResults) {
    const quorvel::testing::SilentAudio silence(3 * 3600);
    EXPECT_TRUE(recognizer->transcribe(silence.samples(), quick(), {}, {}).empty());
}

TEST_F(WhisperRecognizerTest, StopTokenEndsALongTranscription) {
    // An hour with the first 11 s of every minute spoken, stopped once the first words come.
    const quorvel::testing::SilentAudio hour(3600);
    for (size_t at = 0; at + speech.size() <= hour.samples().size(); at += 60 * 16000) {
        std::copy(speech.begin(), speech.end(), hour.samples().begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::stop_source stop;
    std::once_flag once;
    std::chrono::steady_clock::time_point stopped;
    const auto stopAtFirstWords = [&](const std::vector<RecognizedSegment>&) {
        std::call_once(once, [&] {
            stopped = std::chrono::steady_clock::now();
            stop.request_stop();
        });
    };
    EXPECT_THROW(recognizer->transcribe(hour.samples(), quick(), stopAtFirstWords, stop.get_token()),
                 RecognitionCancelled);
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
}

TEST_F(WhisperRecognizerTest, EnglishOnlyModelsTranscribeInEnglish) {
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny-en", 4);
    const auto results = recognizer->transcribe(speech, quick(), {}, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().language, "en");
    for (const auto& segment : results.front().segments) EXPECT_TRUE(segment.words.has_value());
}

TEST_F(WhisperRecognizerTest, UnloadingForgetsTheModels) {
    EXPECT_EQ(recognizer->modelFolder(), testing::whisperFixtures() / "tiny");
    recognizer->unloadModels();
    EXPECT_EQ(recognizer->modelFolder(), std::nullopt);
    EXPECT_THROW(recognizer->transcribe(speech, quick(), {}, {}), std::logic_error);
}

}  // namespace
}  // namespace quorvel::platform
