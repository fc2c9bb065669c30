#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/SpeechRecognizer.hpp"
#include "Quorvel/speech/Diarizer.hpp"
#include "Quorvel/speech/SpeechEngine.hpp"
#include "support/FakeModelHub.hpp"

namespace quorvel::testing {

// A gate a fake holds its caller at until the test opens it.
class Gate {
public:
    // Opening lasts: nothing clears the flag, so a caller that reaches the gate later passes at
    // once. A test may therefore open it before or after the fake arrives.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Called by the fake. It announces its arrival before it waits, so a test blocked in
    // waitUntilReached wakes while the fake is still held.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        // The predicate is needed because arrival and opening share one condition variable: the
        // notification for `reached_` also wakes a fake already waiting here, which must go back
        // to waiting.
        changed_.wait(lock, [this] { return open_; });
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // Not on the GUI thread when the holder needs it.
    bool waitUntilReached(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return reached_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

// What the fake components are told to answer, and what they saw; shared with the test.
struct SpeechScript {
    // Guards the records, the counters and the gates, which the fakes touch during calls. The
    // fakes read the answers and failures outside it, so a test sets those before the work starts.
    std::mutex mutex;
    // Recognizer: each batch goes to the segment callback, then `results` (or `failure`) comes back.
    std::vector<std::vector<platform::RecognizedSegment>> batches;
    std::vector<platform::RecognitionResult> results;
    // Null means success. When set, it is rethrown after the batches were delivered, so the caller
    // sees partial segments first and then the failure.
    std::exception_ptr transcriptionFailure;
    // Stays in place after use, unlike `loadGate`, so each transcription passes through it until
    // the test replaces it.
    std::shared_ptr<Gate> transcriptionGate;
    // Diarizer.
    platform::DiarizationResult diarization;
    std::vector<double> diarizationProgress{0.5, 1.0};
    std::exception_ptr diarizationFailure;
    // Loading: the first `failingLoads` recognizer loads throw; a load waits at `loadGate` when set.
    int failingLoads = 0;
    // Taken by the first load that finds it, which leaves it null for later loads.
    std::shared_ptr<Gate> loadGate;
    std::exception_ptr diarizerLoadFailure;

    std::vector<std::filesystem::path> loadedFolders;
    std::vector<platform::DecodingOptions> decodingOptions;
    std::vector<platform::DiarizationOptions> diarizationOptions;
    std::vector<std::size_t> transcribedSampleCounts;
    // Counts recognizer and diarizer together: unloading both once adds 2.
    int unloads = 0;
};

class FakeRecognizer : public platform::SpeechRecognizer {
public:
    FakeRecognizer(std::shared_ptr<SpeechScript> script, std::filesystem::path folder)
        : script_(std::move(script)), folder_(std::move(folder)) {}

    std::optional<std::filesystem::path> modelFolder() const override { return folder_; }

    std::vector<platform::RecognitionResult> transcribe(std::span<const float> samples,
                                                        const platform::DecodingOptions& options,
                                                        const SegmentCallback& onSegments, std::stop_token) override {
        // The gate is copied under the lock and waited at outside it. Waiting with the mutex held
        // would block the test as soon as it wanted to look at the script, and the gate might then
        // never open.
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(script_->mutex);
            script_->decodingOptions.push_back(options);
            script_->transcribedSampleCounts.push_back(samples.size());
            gate = script_->transcriptionGate;
        }
        if (gate) gate->pass();
        for (const auto& batch : script_->batches) onSegments(batch);
        if (script_->transcriptionFailure) std::rethrow_exception(script_->transcriptionFailure);
        return script_->results;
    }

    void unloadModels() override {
        std::lock_guard lock(script_->mutex);
        ++script_->unloads;
        // From here on modelFolder() answers nullopt, as for a recognizer with nothing loaded.
        folder_.reset();
    }

private:
    std::shared_ptr<SpeechScript> script_;
    std::optional<std::filesystem::path> folder_;
};

class FakeDiarizer : public Diarizer {
public:
    explicit FakeDiarizer(std::shared_ptr<SpeechScript> script) : script_(std::move(script)) {}

    platform::DiarizationResult diarize(std::span<const float>, const platform::DiarizationOptions& options,
                                        const std::function<void(double)>& progress, std::stop_token) override {
        {
            std::lock_guard lock(script_->mutex);
            script_->diarizationOptions.push_back(options);
        }
        // Progress is reported in full before a failure is thrown, so a failing diarization still
        // shows its 0.5 and 1.0 by default.
        for (double fraction : script_->diarizationProgress) progress(fraction);
        if (script_->diarizationFailure) std::rethrow_exception(script_->diarizationFailure);
        return script_->diarization;
    }
    void unloadModels() override {
        std::lock_guard lock(script_->mutex);
        ++script_->unloads;
    }

private:
    std::shared_ptr<SpeechScript> script_;
};

// Both factories hold the script by shared pointer, and so do the fakes they build. The records
// can be read after the engine has dropped its models, and the script outlives any load still
// running.
inline SpeechEngine::Backends scriptedBackends(const std::shared_ptr<SpeechScript>& script, std::string hubBaseUrl) {
    return {std::move(hubBaseUrl),
            [script](const std::filesystem::path& folder) -> std::unique_ptr<platform::SpeechRecognizer> {
                std::shared_ptr<Gate> gate;
                {
                    std::lock_guard lock(script->mutex);
                    // Taking the gate out makes it hold one load only. A second load, started
                    // after a change during the first, runs straight through.
                    gate = std::exchange(script->loadGate, nullptr);
                }
                if (gate) gate->pass();
                {
                    std::lock_guard lock(script->mutex);
                    // Recorded before the failure check, so a load that throws counts here too.
                    script->loadedFolders.push_back(folder);
                    if (script->failingLoads > 0) {
                        // With `failingLoads` at 1, the first load lowers it to 0 and throws; the
                        // next one finds 0 and succeeds.
                        --script->failingLoads;
                        throw platform::ModelLoadError("the model file is truncated");
                    }
                }
                return std::make_unique<FakeRecognizer>(script, folder);
            },
            [script](const platform::DiarizerModels&) -> std::unique_ptr<Diarizer> {
                if (script->diarizerLoadFailure) std::rethrow_exception(script->diarizerLoadFailure);
                return std::make_unique<FakeDiarizer>(script);
            }};
}

// The reference models the fixture scripts write, in the hub's layout for every repository the
// engine fetches.
inline void hostFixtureModels(FakeHub& hub, const std::string& recognizerRepository = "openai/whisper-base") {
    const std::filesystem::path models(QUORVEL_TESTMODELS);
    // Each recognizer repository is given the same tiny model, whatever its name says, so tests
    // can tell choices apart by folder but not by content.
    for (const char* file : {"config.json", "generation_config.json", "tokenizer.json"})
        hub.hostFile(recognizerRepository, file, models / "whisper" / "tiny" / file);
    hub.hostFile(recognizerRepository, "model.safetensors", models / "whisper" / "tiny" / "model.safetensors", true);
    hub.hostFile("onnx-community/pyannote-segmentation-3.0", "onnx/model.onnx",
                 models / "diarization" / "segmentation.onnx", true);
    hub.hostFile("hbredin/wespeaker-voxceleb-resnet34-LM", "speaker-embedding.onnx",
                 models / "diarization" / "embedding.onnx", true);
    hub.hostFile("sentence-transformers/all-MiniLM-L6-v2", "model.safetensors",
                 models / "diarization" / "minilm" / "model.safetensors", true);
    hub.hostFile("sentence-transformers/all-MiniLM-L6-v2", "tokenizer.json",
                 models / "diarization" / "minilm" / "tokenizer.json");
}

// Runs the GUI thread's events until `done` holds or the limit passes; whether it holds.
inline bool settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the clock, so one that already holds succeeds without
    // running any events, even with a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Handling events here, rather than sleeping, is what lets results posted to this thread
        // arrive. The 10 ms bound brings control back to the condition and the limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Asks without waiting and without running events. A deferred future counts as not ready, because
// its status is neither ready nor timeout.
template <class Future>
bool isReady(const Future& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Waits for a future with a limit, so a hang fails the test instead of stopping the run.
template <class Future>
auto waited(Future&& future) -> decltype(future.get()) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
}

}  // namespace quorvel::testing
