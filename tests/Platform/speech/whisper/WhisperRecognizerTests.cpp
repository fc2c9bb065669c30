/*
 * Runs WhisperRecognizer on speech, silence and damaged samples, and checks both its results and
 * the threads that compute them. transcribe() spreads windows of the audio over worker threads,
 * which call the segment callback themselves, so the callbacks here guard what they share with a
 * mutex or a once_flag. Tensor thread counts belong to the thread that asks, which is why several
 * tests read them inside a callback or on a new thread. Tests that need another model, thread
 * budget or memory budget load a new recognizer in place of the fixture's.
 */
#include "Platform/speech/whisper/WhisperRecognizer.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/ThreadStartError.hpp"
#include "Platform/speech/diarization/SpeakerDiarizer.hpp"
#include "Platform/speech/whisper/WhisperCheckpoint.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"
#include "support/SilentAudio.hpp"
#include "support/ThreadLimit.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

namespace quorvel::platform {
namespace {

// GoogleTest builds the fixture anew for each test, so a test may replace or unload the recognizer
// without affecting the next.
class WhisperRecognizerTest : public ::testing::Test {
protected:
    // The second argument is the thread budget: it sizes the team that computes and caps the
    // number of workers.
    std::unique_ptr<WhisperRecognizer> recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 4);
    std::vector<float> speech = testing::whisperSamples("jfk_samples");

    static DecodingOptions quick() {
        DecodingOptions options;
        options.sampleLength = 8;  // random weights babble; keep each window short
        return options;
    }

    // Joins copies without a gap. One copy lasts 11 s, so 8 copies make 88 s and 16 make 176 s,
    // enough to keep several workers busy.
    std::vector<float> repeatedSpeech(int times) const {
        std::vector<float> samples;
        for (int i = 0; i < times; ++i) samples.insert(samples.end(), speech.begin(), speech.end());
        return samples;
    }

    // The worker threads that reported segments, and the tensor threads each had at that time.
    struct Workers {
        std::set<std::thread::id> ids;
        std::set<int> threads;
    };
    // Sees only workers that report: one whose windows yield no segments leaves no trace. The ids
    // are therefore a lower bound on the workers used, and tests check them against an upper
    // limit.
    Workers transcribeWatchingWorkers(const std::vector<float>& samples, const DecodingOptions& options) {
        std::mutex mutex;
        Workers workers;
        recognizer->transcribe(samples, options,
                               [&](const std::vector<RecognizedSegment>&) {
                                   // Workers may report at the same time, and a std::set must not
                                   // be changed by two threads at once.
                                   std::lock_guard lock(mutex);
                                   workers.ids.insert(std::this_thread::get_id());
                                   workers.threads.insert(at::get_num_threads());
                               },
                               {});
        return workers;
    }
};

// Tells the count that a thread starts with when nobody has set one on it, which can differ from
// the caller's own. The join comes before the read, so the result is complete.
int threadsOfANewThread() {
    int threads = 0;
    std::thread([&] { threads = at::get_num_threads(); }).join();
    return threads;
}

TEST_F(WhisperRecognizerTest, ResultsComeInAudioOrderWithTimesInsideTheirWindows) {
    const auto samples = repeatedSpeech(4);  // 44 s: two windows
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
    // Carried across results as well as segments, so a window placed before its predecessor fails
    // too.
    float previousStart = 0;
    for (const auto& result : results) {
        EXPECT_FALSE(result.language.empty());
        for (const auto& segment : result.segments) {
            EXPECT_GE(segment.start, previousStart);
            EXPECT_LE(segment.start, segment.end);
            // A time may lie past the end of the audio, as the last window is longer than what is
            // left in it, but by no more than one window: 44 s + 30 s = 74 s here.
            EXPECT_LE(segment.end, samples.size() / 16000.0 + 30.0);
            // Ends the test when words are missing, because the loop below dereferences them.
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
    // Only the number is compared: workers report as they finish, so the order of the reports may
    // differ from that of the results.
    EXPECT_EQ(reported.size(), segments);
}

TEST_F(WhisperRecognizerTest, WorkersShareTheModelAndAgreeWithOneWorker) {
    // One team of four threads computes every window either way.
    const auto samples = repeatedSpeech(4);
    auto one = quick();
    one.concurrentWorkers = 1;
    auto many = quick();
    // More than the budget of four allows; the surplus must be cut without changing a result.
    many.concurrentWorkers = 16;
    EXPECT_EQ(recognizer->transcribe(samples, one, {}, {}), recognizer->transcribe(samples, many, {}, {}));
}

TEST_F(WhisperRecognizerTest, TranscriptionLeavesTheDiarizerItsThreads) {
    testing::useFewThreads();  // the process default: 1
    // Three differs from both the process default of 1 and the team of four, so each check below
    // can tell whose count it sees.
    TensorRuntime::setThreadCount(3);
    const int fresh = threadsOfANewThread();
    // Shows that the 3 set above holds for this thread only; the checks on new threads below
    // depend on it.
    ASSERT_EQ(fresh, 1);
    // Two workers, which hand their tensor work to this thread's team of four.
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 4);
    auto options = quick();
    options.concurrentWorkers = 2;
    const auto workers = transcribeWatchingWorkers(repeatedSpeech(4), options);
    // A worker counts a single tensor thread of its own even while the team computes for it.
    EXPECT_EQ(workers.threads, std::set<int>{1});
    // The calling thread does not report segments itself.
    EXPECT_EQ(workers.ids.count(std::this_thread::get_id()), 0u);
    // Neither this thread's count nor the default for new threads may keep a trace of the team of
    // four.
    EXPECT_EQ(at::get_num_threads(), 3);
    EXPECT_EQ(threadsOfANewThread(), fresh);

    // The diarizer computes with the threads of the thread it runs on.
    const auto diarizer = SpeakerDiarizer::load(testing::diarizationFixtures() / "segmentation.onnx",
                                                testing::diarizationFixtures() / "embedding.onnx");
    int diarizerThreads = 0;
    // The progress callback reads the count while the diarizer is at work, on whichever thread
    // runs this lambda.
    const auto diarize = [&] {
        // The first three seconds, 48000 samples, are enough to get progress reported.
        const std::span<const float> opening(speech.data(), 3 * 16000);
        diarizer.diarize(opening, {}, [&](double) { diarizerThreads = at::get_num_threads(); });
    };
    diarize();
    EXPECT_EQ(diarizerThreads, 3);
    // The same work on a new thread must see the default of 1, not the 3 of the thread that loaded
    // the diarizer.
    std::thread(diarize).join();
    EXPECT_EQ(diarizerThreads, fresh);
}

TEST_F(WhisperRecognizerTest, WorkersNeverOutnumberTheThreadBudget) {
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 2);
    const auto workers = transcribeWatchingWorkers(repeatedSpeech(8), quick());  // 16 workers asked for
    // At most two, not exactly two, since a worker that happens to report nothing is not seen.
    EXPECT_LE(workers.ids.size(), 2u);
    EXPECT_EQ(workers.threads, std::set<int>{1});
}

TEST_F(WhisperRecognizerTest, TheMemoryBudgetBoundsTheWindowsInFlightAndChangesNoResult) {
    // One pass's and two windows' memory: two workers, however many are asked for, with the results
    // of two workers that memory does not bound.
    const auto model = WhisperCheckpoint::load(testing::whisperFixtures() / "tiny").model;
    const auto window = model->windowMemory();
    // The budget holds one pass and two and a half windows. The half is not enough for a third
    // window, so it must be rounded down to two workers and not up.
    recognizer =
        WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 4, model->passMemory() + 2 * window + window / 2);
    const auto samples = repeatedSpeech(8);
    const auto workers = transcribeWatchingWorkers(samples, quick());  // 16 workers asked for
    EXPECT_LE(workers.ids.size(), 2u);
    EXPECT_EQ(workers.threads, std::set<int>{1});
    // A second run, because the helper above keeps the threads and drops the results.
    const auto bounded = recognizer->transcribe(samples, quick(), {}, {});

    // Now memory sets no limit and the option alone asks for two workers, so the two runs differ
    // only in what holds them to that number.
    recognizer =
        WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 4, std::numeric_limits<std::size_t>::max());
    auto two = quick();
    two.concurrentWorkers = 2;
    EXPECT_EQ(bounded, recognizer->transcribe(samples, two, {}, {}));
}

TEST_F(WhisperRecognizerTest, AChunkThatFailsStopsTheOtherWorkers) {
    // Two workers, one window per chunk. The first batch of segments cannot be taken, and its worker
    // takes half a window's time to find out; by then the other worker is halfway through its next
    // chunk, which it must give up rather than finish and report.
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 2);
    auto options = quick();
    options.concurrentWorkers = 2;
    const auto started = std::chrono::steady_clock::now();
    std::mutex mutex;
    // Both flags are read and written under the mutex: first picks the one batch that fails,
    // failed marks that the failure is about to be thrown.
    bool first = true, failed = false;
    int reportedAfterwards = 0;
    const auto failFirst = [&](const std::vector<RecognizedSegment>&) {
        std::unique_lock lock(mutex);
        // Counts batches that arrive once the failure is declared. Those that come during the
        // sleep are allowed, as no worker could know yet.
        if (failed) ++reportedAfterwards;
        if (!first) return;
        first = false;
        // Lets the other worker report during the sleep; holding the lock would block it in this
        // callback instead of letting it go on to its next chunk.
        lock.unlock();
        // Scales with the speed of the machine: if the first batch came after 2 s, this waits 1 s.
        std::this_thread::sleep_for((std::chrono::steady_clock::now() - started) / 2);
        lock.lock();
        // Set under the lock just before the throw, so every batch that gets the lock afterwards
        // is counted.
        failed = true;
        throw std::runtime_error("the store is full");
    };
    std::string error;
    try {
        recognizer->transcribe(repeatedSpeech(16), options, failFirst, {});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The exception thrown in a worker must reach the caller of transcribe() with its message
    // intact.
    EXPECT_EQ(error, "the store is full");
    EXPECT_EQ(reportedAfterwards, 0);
}

// A transcription whose compute threads the system will not all start fails at once, and the next
// one, once threads start again, transcribes.
TEST_F(WhisperRecognizerTest, ATranscriptionWithoutItsThreadsFailsAndTheNextRuns) {
    QUORVEL_REQUIRE_THREAD_LIMIT();
    const auto options = quick();
    // Computed before threads are limited, so the child has a good result to compare with.
    const auto expected = recognizer->transcribe(speech, options, {}, {});
    const auto status = quorvel::testing::ThreadLimit::exitStatusOfChild(2, [&] {  // the child and one helper
        try {
            // A budget of four cannot be met by the child and one helper. Getting past this call
            // means that it ran short of threads without saying so, which is status 1.
            recognizer->transcribe(speech, options, {}, {});
            return 1;
        } catch (const ThreadStartError&) {
        }
        // Raised before the second attempt on the same recognizer, which must not be left unusable
        // by the failed start.
        quorvel::testing::ThreadLimit::set(64);
        return recognizer->transcribe(speech, options, {}, {}) == expected ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: it ran, 2: the next transcription differed, 124: another failure, none: it hung";
}

TEST_F(WhisperRecognizerTest, BadAudioGivesEmptyOrOrdinaryResults) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> broken(speech.begin(), speech.begin() + 32000);
    // Index 0 and every third after it: 10667 of the 32000 samples, with ordinary speech in
    // between.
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
        // A case that is not silent may still give nothing, as the weights are random; only a
        // second result would be wrong for audio this short.
        EXPECT_LE(results.size(), silent ? 0u : 1u) << what;
        for (const auto& result : results) {
            // This also catches times that are not numbers, since any comparison with NaN is
            // false.
            for (const auto& segment : result.segments) EXPECT_LE(segment.start, segment.end) << what;
        }
    }
}

TEST_F(WhisperRecognizerTest, HoursOfSilenceGiveNoResults) {
    // 10800 s, or 172.8 million samples at 16 kHz.
    const quorvel::testing::SilentAudio silence(3 * 3600);
    EXPECT_TRUE(recognizer->transcribe(silence.samples(), quick(), {}, {}).empty());
}

TEST_F(WhisperRecognizerTest, StopTokenEndsALongTranscription) {
    // An hour with the first 11 s of every minute spoken, stopped once the first words come.
    const quorvel::testing::SilentAudio hour(3600);
    // One copy at the start of each minute, 960000 samples apart, which makes 60 in the hour. The
    // condition keeps a copy from running past the end.
    for (size_t at = 0; at + speech.size() <= hour.samples().size(); at += 60 * 16000) {
        std::copy(speech.begin(), speech.end(), hour.samples().begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::stop_source stop;
    std::once_flag once;
    std::chrono::steady_clock::time_point stopped;
    const auto stopAtFirstWords = [&](const std::vector<RecognizedSegment>&) {
        // Several workers may report before they notice the stop; only the first sets the time, so
        // later ones cannot shorten the measured wait.
        std::call_once(once, [&] {
            // Taken before the request, so the wait measured below covers all of the winding down.
            stopped = std::chrono::steady_clock::now();
            stop.request_stop();
        });
    };
    // Had no words come, nothing would request the stop and transcribe() would return normally,
    // which fails here.
    EXPECT_THROW(recognizer->transcribe(hour.samples(), quick(), stopAtFirstWords, stop.get_token()),
                 RecognitionCancelled);
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
}

TEST_F(WhisperRecognizerTest, EnglishOnlyModelsTranscribeInEnglish) {
    recognizer = WhisperRecognizer::load(testing::whisperFixtures() / "tiny-en", 4);
    const auto results = recognizer->transcribe(speech, quick(), {}, {});
    // The 11 s of speech fit into one window, so there is one result.
    ASSERT_EQ(results.size(), 1u);
    // This model has no language tokens to choose from, yet the result must still name its
    // language.
    EXPECT_EQ(results.front().language, "en");
    for (const auto& segment : results.front().segments) EXPECT_TRUE(segment.words.has_value());
}

TEST_F(WhisperRecognizerTest, UnloadingForgetsTheModels) {
    EXPECT_EQ(recognizer->modelFolder(), testing::whisperFixtures() / "tiny");
    recognizer->unloadModels();
    EXPECT_EQ(recognizer->modelFolder(), std::nullopt);
    // Unloading is final for this object: it throws instead of loading the folder again.
    EXPECT_THROW(recognizer->transcribe(speech, quick(), {}, {}), std::logic_error);
}

// The start-up line names the threads the recognizer's team computes with, not the loading thread's.
TEST(WhisperRecognizerStartUp, TheRuntimeLineNamesTheThreadsTheRecognizerComputesWith) {
    // Five is neither of the budgets tried below, so a line that took the loading thread's count
    // would be noticed.
    const TensorRuntime::ThreadCountScope own(5);
    // This load is not captured, so whatever is written only at the first load in a process stays
    // out of the text checked below. The line itself must come again with each later load.
    WhisperRecognizer::load(testing::whisperFixtures() / "tiny", 2);
    for (const int threads : {3, 2}) {
        ::testing::internal::CaptureStderr();
        WhisperRecognizer::load(testing::whisperFixtures() / "tiny", threads);
        const std::string written = ::testing::internal::GetCapturedStderr();
        // Start and end are checked without the middle: the line must be the first thing captured,
        // and its thread count the last.
        EXPECT_TRUE(written.starts_with("tensor runtime: ")) << written;
        EXPECT_TRUE(written.ends_with(", " + std::to_string(threads) + " threads\n")) << written;
    }
}

}  // namespace
}  // namespace quorvel::platform
