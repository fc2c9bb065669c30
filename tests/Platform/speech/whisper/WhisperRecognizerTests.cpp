#include "Platform/speech/whisper/WhisperRecognizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"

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
    std::vector<float> broken(speech.begin(), speech.begin() + 32000);
    for (size_t i = 0; i < broken.size(); i += 3) broken[i] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> inputs[] = {{}, std::vector<float>(1600, 0.0f), broken};
    EXPECT_TRUE(recognizer->transcribe(inputs[0], quick(), {}, {}).empty());
    for (const auto& samples : {inputs[1], inputs[2]}) {
        const auto results = recognizer->transcribe(samples, quick(), {}, {});
        EXPECT_LE(results.size(), 1u);
    }
}

TEST_F(WhisperRecognizerTest, StopTokenEndsALongTranscription) {
    const std::vector<float> silence(3600 * 16000, 0.0f);  // an hour
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(recognizer->transcribe(silence, quick(), {}, stop.get_token()), RecognitionCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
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
