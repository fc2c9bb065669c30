/*
 * Runs SpeechEngine through preparation, transcription, diarization, unloading and shut-down
 * against a local fake hub and scripted models. The fixture hosts the model files before each
 * test; prepare() then fetches them into a temporary folder and loads them, which transcribe() and
 * diarize() need. A test steers the fake models through the shared script, even after the engine
 * is built, and reads back from it which folders and options the engine used. Results and errors
 * arrive through futures, so the helpers wait for them before anything is compared. The last two
 * tests make the start of an operation itself fail.
 */
#include "Quorvel/speech/SpeechEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <optional>

#include "Platform/hub/ModelHubError.hpp"
#include "Platform/speech/ThreadStartError.hpp"
#include "Quorvel/app/SpeechModelChoice.hpp"
#include "Quorvel/speech/ErrorText.hpp"
#include "Quorvel/speech/SpeechEngineError.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/FailingAllocation.hpp"
#include "support/ThreadLimit.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"

namespace quorvel {
namespace {

using testing::FakeHub;
using testing::SpeechScript;
using testing::waited;

struct Report {
    std::string text;
    double fraction;
    bool operator==(const Report&) const = default;
};

// Collects progress reports. The mutex lets the engine report on one thread while the test reads
// on another. The callback keeps a pointer to this object, which therefore has to outlive the
// operation it is given to.
class Reports {
public:
    SpeechEngine::PrepareProgress callback() {
        return [this](const std::string& text, double fraction) {
            std::lock_guard lock(mutex_);
            reports_.push_back({text, fraction});
        };
    }
    std::vector<Report> all() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

const std::string variant(modelVariant(SpeechModelChoice::compact));

// Words left out are nullopt, which is not the same input as an empty word list; the sorting test
// passes both.
platform::RecognizedSegment segment(float start, float end, std::string text = {},
                                    std::optional<std::vector<platform::RecognizedWord>> words = std::nullopt) {
    return {start, end, std::move(text), std::move(words)};
}

class SpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override { testing::hostFixtureModels(hub); }

    std::string prepare(std::optional<std::filesystem::path> known = std::nullopt, Reports* reports = nullptr) {
        // Stands in when the caller wants no reports. It has to live until waited() returns,
        // because the callback writes into it.
        Reports ignored;
        return waited(engine->prepare(variant, std::move(known), models, (reports ? *reports : ignored).callback()));
    }
    std::filesystem::path standardFolder() const {
        // The repository openai/whisper-base appears twice: as two nested folders, and as one
        // folder name with an underscore for the slash.
        return models / "models" / "openai" / "whisper-base" / "openai_whisper-base";
    }
    static SpeechEngine::Samples seconds(double duration) {
        // At 16 kHz, seconds(2) is 32000 samples. seconds(0) is a valid pointer to an empty
        // vector, not a null pointer.
        return std::make_shared<const std::vector<float>>(static_cast<std::size_t>(duration * 16000), 0.1f);
    }
    SpeechEngine::Transcript transcribe(SpeechEngine::Samples samples, std::vector<double>* fractions = nullptr) {
        // The list is filled without a lock, so callers look at it only after waited() has
        // returned or thrown.
        return waited(engine->transcribe(std::move(samples), [fractions](double fraction) {
            if (fractions) fractions->push_back(fraction);
        }));
    }

    FakeHub hub;
    testing::TemporaryFolder temporary;
    std::filesystem::path models = temporary.path() / "Models";
    std::shared_ptr<SpeechScript> script = std::make_shared<SpeechScript>();
    // Declared last, so the engine is destroyed first, while the hub, the script and the folder it
    // works with still exist.
    std::unique_ptr<SpeechEngine> engine =
        std::make_unique<SpeechEngine>(testing::scriptedBackends(script, hub.server.baseUrl()));
};

void expectReportsWithin(const std::vector<Report>& reports) {
    // Equal neighbours pass: progress may stand still but not fall. Lists with fewer than two
    // reports pass as well.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << i;
}

// Progress is split into bands: the speech model up to 0.88, the speaker model from 0.88 to 0.92,
// then loading at 0.92 and 0.97, and 1.0 when ready.
TEST_F(SpeechEngineTest, FirstPreparationDownloadsEverythingInItsProgressBands) {
    Reports reports;
    const std::string folder = prepare(std::nullopt, &reports);

    EXPECT_EQ(folder, standardFolder().string());
    EXPECT_EQ(SpeechEngine::downloadedModelPath(variant, models), standardFolder());
    EXPECT_TRUE(std::filesystem::exists(models / "models" / "onnx-community" / "pyannote-segmentation-3.0" / "onnx" /
                                        "model.onnx"));
    const auto all = reports.all();
    // Stops the test before the steps below reach three places back from the end of the list.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all.front(), (Report{"Downloading speech model", 0}));
    expectReportsWithin(all);
    const std::vector<Report> last(all.end() - 3, all.end());
    EXPECT_EQ(last, (std::vector<Report>{{"Preparing models for this computer", 0.92},
                                         {"Preparing models for this computer", 0.97},
                                         {"Ready", 1.0}}));
    // The first speaker report divides the list. Reports before it must belong to the speech
    // model, and those after it, up to the last three, to the speaker model.
    const auto speaker = std::ranges::find(all, Report{"Downloading speaker model", 0.88});
    ASSERT_NE(speaker, all.end());
    for (auto report = all.begin(); report != speaker; ++report) {
        EXPECT_EQ(report->text, "Downloading speech model");
        EXPECT_LE(report->fraction, 0.88);
    }
    for (auto report = speaker; report != all.end() - 3; ++report) {
        EXPECT_EQ(report->text, "Downloading speaker model");
        EXPECT_GE(report->fraction, 0.88);
        EXPECT_LE(report->fraction, 0.92);
    }
    EXPECT_EQ(script->loadedFolders, std::vector{standardFolder()});
}

// The same engine still holds the models in memory, so a second preparation neither reports
// progress, nor asks the hub, nor loads again.
TEST_F(SpeechEngineTest, PreparingTheLoadedVariantAgainAnswersAtOnce) {
    const std::string folder = prepare();
    const auto requests = hub.server.requestCount();
    Reports reports;

    EXPECT_EQ(prepare(std::nullopt, &reports), folder);

    EXPECT_TRUE(reports.all().empty());
    EXPECT_EQ(hub.server.requestCount(), requests);
    EXPECT_EQ(script->loadedFolders.size(), 1u);
}

TEST_F(SpeechEngineTest, CompleteKnownFolderSkipsTheSpeechDownload) {
    prepare();
    // A new engine has nothing in memory, but the files of the first preparation are still on
    // disk. It has to load them, yet has nothing to download.
    engine = std::make_unique<SpeechEngine>(testing::scriptedBackends(script, hub.server.baseUrl()));
    const auto requests = hub.server.requestCount();
    Reports reports;

    EXPECT_EQ(prepare(standardFolder(), &reports), standardFolder().string());

    // The speaker and sentence models are on disk as well: the hub is not asked about anything.
    EXPECT_EQ(hub.server.requestCount(), requests);

    const auto all = reports.all();
    ASSERT_FALSE(all.empty());
    // Without a speech download the progress starts at the lower end of the speaker band, not at
    // 0.
    EXPECT_EQ(all.front(), (Report{"Downloading speaker model", 0.88}));
    for (const Report& report : all) EXPECT_NE(report.text, "Downloading speech model");
}

// A known folder is loaded without asking the hub first. If that load fails, the engine downloads
// the files and tries one more load, and a second failure is passed on to the caller.
TEST_F(SpeechEngineTest, KnownFolderThatFailsToLoadIsDownloadedOnceMore) {
    prepare();
    engine = std::make_unique<SpeechEngine>(testing::scriptedBackends(script, hub.server.baseUrl()));

    struct Case {
        const char* name;
        int failingLoads;
        bool succeeds;
    };
    for (const Case& c : {Case{"first load fails", 1, true}, Case{"both loads fail", 2, false}}) {
        script->failingLoads = c.failingLoads;
        script->loadedFolders.clear();
        // Requests of the first preparation and of the previous case are already counted, so only
        // the difference is checked.
        const auto heads = hub.requests("HEAD").size();
        Reports reports;
        auto outcome = engine->prepare(variant, standardFolder(), models, reports.callback());
        if (c.succeeds) {
            EXPECT_EQ(waited(outcome), standardFolder().string()) << c.name;
        } else {
            EXPECT_THROW(waited(outcome), platform::ModelLoadError) << c.name;
        }
        EXPECT_EQ(script->loadedFolders.size(), 2u) << c.name;
        // Files that failed to load are no longer trusted: the hub is asked about the four again.
        EXPECT_EQ(hub.requests("HEAD").size(), heads + 4) << c.name;
        const auto all = reports.all();
        const auto download = std::ranges::find(all, Report{"Downloading speech model", 0});
        ASSERT_NE(download, all.end()) << c.name;
        // The report before the download is the start of the failed load, so progress drops here
        // from 0.92 to 0. This is why the rising order is not checked in this test.
        EXPECT_EQ(*(download - 1), (Report{"Preparing models for this computer", 0.92})) << c.name;
        EXPECT_EQ(std::ranges::count(all, Report{"Downloading speech model", 0}), 1) << c.name;
        // Without this the second case would find the variant of the first one still loaded and
        // answer at once, without any load that could fail.
        engine->unload().get();
    }
}

// Each case begins with an engine that has loaded nothing. After the failed preparation it must
// still count as not prepared, even though only one of the two models was told to fail.
TEST_F(SpeechEngineTest, FailedPreparationKeepsWhatWasLoaded) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"recognizer fails to load", [&] { script->failingLoads = 1; }},
        {"diarizer fails to load",
         [&] { script->diarizerLoadFailure = std::make_exception_ptr(platform::ModelLoadError("bad")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_unique<SpeechEngine>(testing::scriptedBackends(script, hub.server.baseUrl()));
        // The script is shared by the cases, so the failure set up by the previous one has to be
        // cleared first.
        script->failingLoads = 0;
        script->diarizerLoadFailure = nullptr;
        c.arrange();
        EXPECT_THROW(prepare(), platform::ModelLoadError);
        try {
            transcribe(seconds(1));
            ADD_FAILURE() << "transcribed without models";
        } catch (const SpeechEngineError& error) {
            EXPECT_EQ(error.kind(), SpeechEngineError::Kind::notPrepared);
        }
    }
}

TEST_F(SpeechEngineTest, HubDownFailsAsUnreachable) {
    // Replaces the engine of the fixture with one whose hub address points to a local port where
    // no hub runs.
    engine = std::make_unique<SpeechEngine>(testing::scriptedBackends(script, "http://127.0.0.1:1"));
    try {
        prepare();
        ADD_FAILURE() << "prepared without a hub";
    } catch (const platform::ModelHubError& error) {
        EXPECT_EQ(error.kind(), platform::ModelHubError::Kind::unreachable);
    }
}

TEST(SpeechEngineFiles, EveryRecognizerFileMustBeThereAndNotEmpty) {
    testing::TemporaryFolder temporary;
    const auto models = temporary.path();
    const auto folder = models / "models" / "openai" / "whisper-base" / "openai_whisper-base";
    const std::vector<std::string> files = {"config.json", "generation_config.json", "tokenizer.json",
                                            "model.safetensors"};
    // Rebuilds the folder with one file left out or one file of zero bytes. An empty string
    // matches no file name, so write("", "") gives the complete set.
    const auto write = [&](const std::string& skipped, const std::string& empty) {
        // Files of the previous round would otherwise fill the gap that this round is meant to
        // have.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const auto& file : files) {
            if (file == skipped) continue;
            // The stream is a temporary that closes at the end of the statement, so the file is
            // fully written before it is examined.
            std::ofstream(folder / file) << (file == empty ? "" : "{}");
        }
    };
    write("", "");
    EXPECT_TRUE(SpeechEngine::hasModelFiles(folder));
    EXPECT_EQ(SpeechEngine::downloadedModelPath(modelVariant(SpeechModelChoice::compact), models), folder);
    // Only the folder of the compact variant exists, and it must not be taken for the accurate
    // one.
    EXPECT_EQ(SpeechEngine::downloadedModelPath(modelVariant(SpeechModelChoice::accurate), models), std::nullopt);
    for (const auto& file : files) {
        for (const bool empty : {false, true}) {
            // Four files, each missing once and empty once, give eight incomplete folders, and
            // none may be accepted.
            write(empty ? "" : file, empty ? file : "");
            EXPECT_FALSE(SpeechEngine::hasModelFiles(folder)) << file << (empty ? " empty" : " missing");
            EXPECT_EQ(SpeechEngine::downloadedModelPath(modelVariant(SpeechModelChoice::compact), models), std::nullopt)
                << file;
        }
    }
    EXPECT_EQ(SpeechEngine::repository(modelVariant(SpeechModelChoice::accurate)), "openai/whisper-large-v3-turbo");
    EXPECT_EQ(SpeechEngine::repository(modelVariant(SpeechModelChoice::compact)), "openai/whisper-base");
}

TEST_F(SpeechEngineTest, TranscribeAndDiarizeNeedPreparedModels) {
    struct Case {
        const char* name;
        SpeechEngine::Samples samples;
    };
    // Without models even an empty recording is answered with notPrepared. The message about
    // missing audio, tested below, appears only once the models are loaded.
    for (const Case& c : {Case{"some samples", seconds(1)}, Case{"no samples", seconds(0)}}) {
        try {
            transcribe(c.samples);
            ADD_FAILURE() << c.name;
        } catch (const SpeechEngineError& error) {
            EXPECT_EQ(error.kind(), SpeechEngineError::Kind::notPrepared) << c.name;
            EXPECT_STREQ(error.what(), "The speech models are not ready yet.");
        }
    }
    EXPECT_THROW(waited(engine->diarize(seconds(1), {})), SpeechEngineError);

    prepare();
    // Waiting for the unload makes sure that the transcription below starts on an engine without
    // models.
    engine->unload().get();
    EXPECT_THROW(transcribe(seconds(1)), SpeechEngineError);
    EXPECT_EQ(script->unloads, 2);  // the recognizer's and the diarizer's
}

// Each failure must arrive with its own text, and progress must not reach 1.0 on the way, since
// that value stands for a finished transcription.
TEST_F(SpeechEngineTest, TranscriptionFailures) {
    prepare();
    struct Case {
        const char* name;
        SpeechEngine::Samples samples;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no samples", seconds(0), [] {}, "This recording has no audio."},
        {"no results", seconds(2), [&] { script->results.clear(); }, "The speech model returned no transcript."},
        {"recognizer error", seconds(2),
         [&] { script->transcriptionFailure = std::make_exception_ptr(std::runtime_error("decoder broke")); },
         "decoder broke"},
    };
    for (const Case& c : cases) {
        // The batch ends at 1 s, so a recording of 2 s can report some progress before its
        // failure.
        script->batches = {{segment(0, 1, " hi")}};
        c.arrange();
        std::vector<double> fractions;
        try {
            transcribe(c.samples, &fractions);
            ADD_FAILURE() << c.name;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
        }
        EXPECT_EQ(std::ranges::count(fractions, 1.0), 0) << c.name;
    }
}

TEST_F(SpeechEngineTest, TranscriptionProgressRisesBelowOneAndEndsAtOne) {
    prepare();
    // 10 s of audio; batches arrive out of order, one reaches past the end.
    script->batches = {{segment(0, 4)}, {}, {segment(0, 2), segment(2, 3)}, {segment(4, 12)}, {segment(8, 9)}};
    script->results = {{{segment(0, 4, " a")}, "en"}};
    std::vector<double> fractions;
    transcribe(seconds(10), &fractions);

    // The furthest end so far is divided by the 10 s of audio. The first batch gives 4 / 10 = 0.4
    // and the empty one reports nothing. The batch ending at 3 s stays at 0.4, the one ending at
    // 12 s is capped at 0.99, and the one ending at 9 s cannot lower that. The 1.0 comes at the
    // end.
    EXPECT_EQ(fractions, (std::vector<double>{0.4, 0.4, 0.99, 0.99, 1.0}));
    EXPECT_EQ(script->decodingOptions.back(), SpeechEngine::decodingOptions());
    EXPECT_EQ(SpeechEngine::decodingOptions(), platform::DecodingOptions{});
}

TEST_F(SpeechEngineTest, SegmentsOfAllResultsComeSortedByStartKeepingTies) {
    prepare();
    using Word = platform::RecognizedWord;
    // Two segments start at 5 s, one in each result, and must keep the order in which they arrive.
    // " a" has no word list and " b" an empty one; both must end up with no words.
    script->results = {
        {{segment(5, 6, " c", std::vector{Word{" c", 5, 6, 0.5f}}), segment(1, 2, " a")}, "de"},
        {{segment(3, 4, " b", std::vector<Word>{}), segment(5, 5.5, " c2")}, "en"},
    };
    const auto transcript = transcribe(seconds(8));

    // The results disagree about the language, and the first one decides.
    EXPECT_EQ(transcript.language, "de");
    ASSERT_EQ(transcript.segments.size(), 4u);
    EXPECT_EQ(transcript.segments[0], (RawSegment{" a", 1, 2, {}}));
    EXPECT_EQ(transcript.segments[1], (RawSegment{" b", 3, 4, {}}));
    EXPECT_EQ(transcript.segments[2], (RawSegment{" c", 5, 6, {RawWord{" c", 5, 6, 0.5f}}}));
    EXPECT_EQ(transcript.segments[3].text, " c2");
}

TEST_F(SpeechEngineTest, DiarizationMapsSpeakersAndSortsTurns) {
    prepare();
    // The entry with speakers 1 and 0 becomes a turn of speaker 1, which is listed first, and the
    // entry without speakers is dropped. The two entries that start at 4 s keep their order
    // although the second one ends earlier.
    script->diarization = {{{{2}, 4, 5}, {{1, 0}, 0, 1}, {{}, 1, 2}, {{0}, 4, 4.5}, {{3}, 2, 3}},
                           {{0, {1, 0}}, {1, {0, 1}}}};
    std::vector<double> fractions;
    const auto diarization = waited(engine->diarize(seconds(6), [&](double f) { fractions.push_back(f); }));

    EXPECT_EQ(diarization.turns, (std::vector<SpeakerTurn>{{1, 0, 1}, {3, 2, 3}, {2, 4, 5}, {0, 4, 4.5}}));
    EXPECT_EQ(diarization.centroids, script->diarization.centroids);
    // Progress of the diarizer is passed on unchanged, unlike that of a transcription.
    EXPECT_EQ(fractions, script->diarizationProgress);
    EXPECT_EQ(script->diarizationOptions.back(), platform::DiarizationOptions{});
}

TEST_F(SpeechEngineTest, OtherOperationsRunWhileATranscriptionWaits) {
    prepare();
    auto gate = std::make_shared<testing::Gate>();
    script->transcriptionGate = gate;
    script->results = {{{segment(0, 1, " a")}, "en"}};
    auto waiting = engine->transcribe(seconds(2), {});
    // Makes sure the transcription is really held inside the recognizer. Otherwise the calls below
    // might run before it and show nothing.
    ASSERT_TRUE(gate->waitUntilReached());

    // A preparation that needs nothing new, a diarization and an unload go through meanwhile.
    EXPECT_EQ(prepare(), standardFolder().string());
    EXPECT_NO_THROW(waited(engine->diarize(seconds(2), {})));
    EXPECT_EQ(engine->unload().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    gate->open();
    // The models were unloaded while this transcription was held, and it must still deliver its
    // segment.
    EXPECT_EQ(waited(waiting).segments.size(), 1u);
}

TEST_F(SpeechEngineTest, TranscriptionRunsWhileAPreparationDownloads) {
    prepare();
    // Only the files go. The models loaded from them stay in memory and serve the transcription
    // below.
    std::filesystem::remove_all(models);
    testing::hostFixtureModels(hub, "openai/whisper-large-v3-turbo");
    // Stretches the download, so that it is still running when the transcription has finished.
    hub.slowDown(std::chrono::milliseconds(20));
    script->results = {{{segment(0, 1, " a")}, "en"}};
    auto downloading =
        engine->prepare(std::string(modelVariant(SpeechModelChoice::accurate)), std::nullopt, models, {});

    // The models loaded before serve the transcription meanwhile.
    EXPECT_EQ(transcribe(seconds(2)).segments.size(), 1u);
    // Confirms that both really overlapped; a finished download would make the check above
    // meaningless.
    EXPECT_EQ(downloading.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    engine.reset();  // stops the download
    // The future outlives the engine and must receive an error instead of staying unanswered.
    EXPECT_THROW(downloading.get(), platform::ModelHubError);
}

// An operation whose thread the system will not start fails with our text and leaves nothing behind:
// the next one runs and a shut-down does not wait for the one that never began.
TEST_F(SpeechEngineTest, AnOperationWhoseThreadCannotStartFailsAndLeavesNothingToWaitFor) {
    QUORVEL_REQUIRE_THREAD_LIMIT();
    script->results = {{{segment(0, 1, " a")}, "en"}};
    // The thread limit is changed in a child process, so the test program keeps its own. The
    // number the lambda returns becomes the exit status. 10 and 11 mean that a future was not
    // ready within 60 seconds.
    const auto status = testing::ThreadLimit::exitStatusOfChild(64, [&] {
        auto backends = testing::scriptedBackends(script, hub.server.baseUrl());
        backends.needsModelFiles = false;
        SpeechEngine child(std::move(backends));
        const auto ready = [](auto& future) {
            return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        };
        auto preparing = child.prepare(variant, std::nullopt, models, {});
        if (!ready(preparing)) return 10;
        // The preparation has to be over before the limit falls, so that the transcription is the
        // operation that meets it.
        preparing.get();
        testing::ThreadLimit::set(1);
        // This call stands outside the try block: the failure is expected in the future, not as an
        // exception from transcribe() itself.
        auto failing = child.transcribe(seconds(2), {});
        if (!ready(failing)) return 11;
        try {
            failing.get();
            return 12;
        } catch (const platform::ThreadStartError& error) {
            if (errorText(std::current_exception()) != error.what()) return 13;
        } catch (...) {
            return 14;
        }
        // With threads available again, the same engine must be able to run the next operation.
        testing::ThreadLimit::set(64);
        auto next = child.transcribe(seconds(2), {});
        if (!ready(next) || next.get().segments.size() != 1) return 15;
        // shutDown() answers true when nothing is left running at the deadline. An operation
        // counted as running although its thread never started would make it false.
        return child.shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(30)) ? 0 : 16;
    });
    EXPECT_EQ(status, 0) << "12-14: not our failure, 15: the next did not run, 16: the shut-down waited";
}

// Memory that runs out at any allocation while an operation is started fails that operation, and a
// shut-down has no operation to wait for that never began.
TEST_F(SpeechEngineTest, AnOperationThatRunsOutOfMemoryWhileStartingLeavesNothingToWaitFor) {
    script->results = {{{segment(0, 1, " a")}, "en"}};
    // Allocated once, outside the failing scope, so these samples do not count among the
    // allocations of the start.
    const auto samples = seconds(2);
    // Each round lets a later allocation fail, until a round gets through without reaching its
    // failing one. If a start took five allocations, rounds 1 to 5 would fail and round 6 would
    // end the loop.
    for (std::size_t count = 1;; ++count) {
        ASSERT_LT(count, 100u) << "starting an operation never allocates so much";
        auto backends = testing::scriptedBackends(script, hub.server.baseUrl());
        backends.needsModelFiles = false;
        // Every round gets its own prepared engine, so a failed start cannot affect the next
        // round. It hides the engine of the fixture.
        auto engine = std::make_unique<SpeechEngine>(std::move(backends));
        waited(engine->prepare(variant, std::nullopt, models, {}));
        // Stays empty when transcribe() throws directly. Running out of memory may show up there
        // or later through the future, and both are accepted.
        std::optional<std::future<SpeechEngine::Transcript>> transcribing;
        bool failed = false;
        {
            const testing::FailingAllocation::Scope failing(count);
            try {
                transcribing = engine->transcribe(samples, {});
            } catch (const std::bad_alloc&) {
            }
            // Read while the scope still exists. The scope then ends before the result is awaited,
            // which keeps the failure to the start of the operation.
            failed = failing.failed();
        }
        if (transcribing) {
            try {
                EXPECT_EQ(waited(std::move(*transcribing)).segments.size(), 1u) << count;
                // A result is right only if no allocation failed, and bad_alloc only if one did,
                // so a failure can be neither swallowed nor invented.
                EXPECT_FALSE(failed) << count;
            } catch (const std::bad_alloc&) {
                EXPECT_TRUE(failed) << count;
            }
        }
        if (!engine->shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
            engine.release();  // its destructor would wait for ever
            FAIL() << "the shut-down waits for an operation that never began, when allocation " << count << " fails";
        }
        // No allocation failed in this round, so higher counts would not reach one either.
        if (!failed) break;
    }
}

}  // namespace
}  // namespace quorvel
