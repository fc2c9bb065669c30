/*
 * Downloads and loads a speech recognizer and a diarizer, and turns audio samples into transcript
 * segments and speaker turns with them. Preparing, transcribing and diarizing each get a thread of
 * their own and answer through a future. The loaded models are read, replaced and unloaded only in
 * jobs of the serial executor, so they need no lock; an operation takes its pointer there and does
 * the long work outside. A preparation has to finish before the other two, which otherwise fail
 * with notPrepared. Shutting down requests a stop that can't be taken back, so the engine is of no
 * use afterwards.
 */
#include "Quorvel/speech/SpeechEngine.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "Platform/hub/ModelFolders.hpp"
#include "Platform/speech/ThreadStartError.hpp"
#include "Quorvel/app/SpeechModelChoice.hpp"
#include "Quorvel/speech/OnDeviceModels.hpp"
#include "Quorvel/speech/ProgressTracker.hpp"
#include "Quorvel/speech/SpeechEngineError.hpp"

namespace quorvel {

namespace {

// One progress scale for the whole preparation: the recognizer download fills 0 to 0.88, the
// speaker models 0.88 to 0.92, and the two loads are single points after that. The two shares have
// to add up to loadingRecognizer, or the progress jumps there.
constexpr double speechModelShare = 0.88;
constexpr double speakerModelShare = 0.04;
constexpr double loadingRecognizer = 0.92;
constexpr double loadingDiarizer = 0.97;
// Keeps 1.0 for the moment the transcript is complete.
constexpr double lastReportBeforeEnd = 0.99;

// Callers may pass no progress callback at all.
template <class Callback>
Callback orNothing(Callback callback) {
    if (callback) return callback;
    // Accepts any arguments, so it fits both progress types and the operations can call theirs
    // without a check.
    return [](auto&&...) {};
}

}  // namespace

std::string_view SpeechEngine::repository(std::string_view variant) {
    if (variant == modelVariant(SpeechModelChoice::accurate)) return "openai/whisper-large-v3-turbo";
    if (variant == modelVariant(SpeechModelChoice::compact)) return "openai/whisper-base";
    // Reached through downloads and downloadedModelPath; a preparation that finds its model loaded
    // or in the known folder never asks for the repository.
    throw std::invalid_argument("unknown speech model variant");
}

// The module is looked up inside the loaders, so building an engine doesn't load it. The first
// model load does, and its failure comes out of the preparation's future.
SpeechEngine::Backends SpeechEngine::Backends::onDevice(std::string hubBaseUrl) {
    return {std::move(hubBaseUrl),
            [](const std::filesystem::path& folder) { return OnDeviceModels::module().loadRecognizer(folder); },
            [](const platform::DiarizerModels& files) { return OnDeviceModels::module().loadDiarizer(files); }};
}

// The hub client reads the address from the member, as the parameter has been moved from;
// backends_ must therefore be declared before hub_.
SpeechEngine::SpeechEngine(Backends backends) : backends_(std::move(backends)), hub_(backends_.hubBaseUrl) {}

SpeechEngine::~SpeechEngine() {
    // The operations' threads use the engine: they are waited for however long they take.
    while (!shutDown(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
}

// Waits for the operations first, because they run jobs on the executor themselves; the empty job
// at the end then shows that all earlier jobs are done. After a false it can be called again:
// threads that ended are joined and gone from the list, the others are still in it.
bool SpeechEngine::shutDown(std::chrono::steady_clock::time_point deadline) {
    stop_.request_stop();
    {
        std::unique_lock lock(operationsLock_);
        const bool ended = operationEnded_.wait_until(lock, deadline, [this] {
            return std::all_of(operations_.begin(), operations_.end(), [](const Operation& o) { return o.ended; });
        });
        joinEnded();
        if (!ended) return false;
    }
    // A job of the engine's own thread (an unload) finishes too.
    return executor_.submit([] {}).wait_until(deadline) == std::future_status::ready;
}

// Call with operationsLock_ held. A thread sets its flag under the same lock and doesn't take it
// again, so joining here doesn't keep that thread from finishing.
void SpeechEngine::joinEnded() {
    for (auto operation = operations_.begin(); operation != operations_.end();) {
        if (!operation->ended) {
            ++operation;
            continue;
        }
        operation->thread.join();  // at most the last steps of its thread are left
        operation = operations_.erase(operation);
    }
}

// Runs the body on a new thread and delivers its result or its exception through the future. The
// thread keeps a reference to its list entry, so the container must leave entries in place while
// others are added or erased. Threads that ended earlier are joined on the way, so they don't pile
// up until the shut-down.
template <class Body>
auto SpeechEngine::launch(Body body) -> std::future<std::invoke_result_t<Body>> {
    using Result = std::invoke_result_t<Body>;
    std::promise<Result> promise;
    auto future = promise.get_future();
    std::lock_guard lock(operationsLock_);
    joinEnded();
    // The thread marks its end under the lock, so not before it is stored here.
    Operation& operation = operations_.emplace_back();
    auto run = [this, &operation, body = std::move(body), promise = std::move(promise)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                promise.set_value();
            } else {
                promise.set_value(body());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        // The future is ready before this point, so a caller may hold the result while the
        // operation still counts as running. Shut-down waits for the flag, not for the future.
        std::lock_guard lock(operationsLock_);
        operation.ended = true;
        operationEnded_.notify_all();
    };
    try {
        operation.thread = std::thread(std::move(run));
    } catch (...) {
        // An operation that never started would never end: every later shut-down would wait for it.
        operations_.pop_back();
        // The first promise was moved into the function for the thread, so the failure needs one
        // of its own. The caller meets it in the future, as with an error of the body.
        std::promise<Result> failed;
        failed.set_exception(platform::threadStartFailure());
        return failed.get_future();
    }
    return future;
}

std::future<std::string> SpeechEngine::prepare(std::string variant, std::optional<std::filesystem::path> knownFolder,
                                               std::filesystem::path modelsFolder, PrepareProgress progress) {
    return launch([this, variant = std::move(variant), knownFolder = std::move(knownFolder),
                   modelsFolder = std::move(modelsFolder), progress = orNothing(std::move(progress))] {
        return runPrepare(variant, knownFolder, modelsFolder, progress);
    });
}

std::filesystem::path SpeechEngine::downloadRecognizer(const std::string& variant,
                                                       const std::filesystem::path& modelsFolder,
                                                       const PrepareProgress& progress,
                                                       platform::ModelHubClient::PresentFiles present) {
    const std::string text(downloadingSpeechModel);
    progress(text, 0);
    return hub_.downloadRecognizerVariant(
        modelsFolder, repository(variant), variant,
        [&](double fraction) { progress(text, speechModelShare * fraction); }, stop_.get_token(), present);
}

// Gives the recognizer's folder. All work up to the swap is on locals, so when a download or a
// load throws, the models loaded before stay in use. Until the swap, the old and the new ones can
// be in memory together.
std::string SpeechEngine::runPrepare(const std::string& variant,
                                     const std::optional<std::filesystem::path>& knownFolder,
                                     const std::filesystem::path& modelsFolder, const PrepareProgress& progress) {
    const auto loadedFolder = executor_.run([&]() -> std::optional<std::filesystem::path> {
        // Both models and the same variant are needed to skip the work; in that case no progress
        // is reported, not even 1.0.
        if (!loaded_.whisper || !loaded_.diarizer || loaded_.whisperVariant != variant) return std::nullopt;
        return loaded_.whisper->modelFolder();
    });
    if (loadedFolder) return loadedFolder->string();

    const std::string preparingText(preparingModels);
    std::filesystem::path folder;
    platform::DiarizerModels diarizerFiles;
    std::shared_ptr<platform::SpeechRecognizer> whisper;
    // Without model files the loaders get an empty path and default diarizer files, and the
    // returned folder is empty too.
    if (!backends_.needsModelFiles) {
        progress(preparingText, loadingRecognizer);
        whisper = backends_.loadRecognizer(folder);
    } else {
        // Only the presence of files is checked, not whether they belong to the variant; the
        // caller has to pass a folder that fits.
        folder = knownFolder && hasModelFiles(*knownFolder) ? *knownFolder
                                                            : downloadRecognizer(variant, modelsFolder, progress);

        const std::string speakerText(downloadingSpeakerModel);
        progress(speakerText, speechModelShare);
        diarizerFiles = platform::DiarizerModels::fetch(
            hub_, modelsFolder,
            [&](double fraction) { progress(speakerText, speechModelShare + speakerModelShare * fraction); },
            stop_.get_token());

        progress(preparingText, loadingRecognizer);
        try {
            whisper = backends_.loadRecognizer(folder);
        } catch (...) {
            // The second try depends on a known folder having been given, whether or not it was
            // used. Its download starts again at 0, so listeners must accept progress that goes
            // back.
            if (!knownFolder) throw;
            // The known folder may have been damaged since it was checked: one fresh download, which
            // this time asks the hub about the files already there.
            folder =
                downloadRecognizer(variant, modelsFolder, progress, platform::ModelHubClient::PresentFiles::compared);
            progress(preparingText, loadingRecognizer);
            whisper = backends_.loadRecognizer(folder);
        }
    }

    progress(preparingText, loadingDiarizer);
    std::shared_ptr<Diarizer> diarizer = backends_.loadDiarizer(diarizerFiles);

    // One job replaces both models and the variant, so no operation sees half of the change.
    // Waiting for it means that whoever hears of readiness finds the models there. An operation
    // still running keeps the old ones alive by its own pointer.
    executor_.run([&] { loaded_ = {std::move(whisper), variant, std::move(diarizer)}; });
    progress(std::string(readyText), 1.0);
    return folder.string();
}

// The models are unloaded explicitly, since dropping the pointers wouldn't free any that an
// operation still holds. Afterwards transcribing and diarizing throw notPrepared until the next
// preparation.
std::future<void> SpeechEngine::unload() {
    return executor_.submit([this] {
        if (loaded_.whisper) loaded_.whisper->unloadModels();
        if (loaded_.diarizer) loaded_.diarizer->unloadModels();
        loaded_ = {};
    });
}

std::future<SpeechEngine::Transcript> SpeechEngine::transcribe(Samples samples, Progress progress) {
    return launch([this, samples = std::move(samples), progress = orNothing(std::move(progress))] {
        return runTranscribe(samples, progress);
    });
}

SpeechEngine::Transcript SpeechEngine::runTranscribe(const Samples& samples, const Progress& progress) {
    // Only the pointer is fetched on the executor; recognition there would block a diarization
    // started meanwhile.
    const auto whisper = executor_.run([this] { return loaded_.whisper; });
    if (!whisper) throw SpeechEngineError(SpeechEngineError::Kind::notPrepared);
    if (!samples || samples->empty()) throw SpeechEngineError(SpeechEngineError::Kind::emptyAudio);

    const double duration = static_cast<double>(samples->size()) / sampleRate;
    ProgressTracker tracker;
    // Comes on several threads and not in time order, so the furthest end so far is reported. In
    // 60 seconds of audio, a batch ending at 30 gives 0.5, and a later one ending at 20 gives 0.5
    // again. The callback is called outside the tracker's lock and may be entered by two threads
    // at once.
    const auto onSegments = [&](const std::vector<platform::RecognizedSegment>& batch) {
        if (batch.empty() || duration <= 0) return;
        const auto last =
            std::max_element(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.end < b.end; });
        progress(std::min(tracker.raise(last->end / duration), lastReportBeforeEnd));
    };
    const auto results = whisper->transcribe(*samples, decodingOptions(), onSegments, stop_.get_token());
    if (results.empty()) throw SpeechEngineError(SpeechEngineError::Kind::noResult);

    // The first result's language stands for the whole transcript; the check above makes sure
    // there is one.
    Transcript transcript{rawSegments(results), results.front().language};
    progress(1.0);
    return transcript;
}

std::future<SpeechEngine::Diarization> SpeechEngine::diarize(Samples samples, Progress progress) {
    return launch([this, samples = std::move(samples), progress = orNothing(std::move(progress))] {
        return runDiarize(samples, progress);
    });
}

SpeechEngine::Diarization SpeechEngine::runDiarize(const Samples& samples, const Progress& progress) {
    const auto diarizer = executor_.run([this] { return loaded_.diarizer; });
    if (!diarizer) throw SpeechEngineError(SpeechEngineError::Kind::notPrepared);
    // Null samples are passed on as empty audio, where runTranscribe throws emptyAudio.
    static const std::vector<float> none;
    auto result = diarizer->diarize(samples ? *samples : none, diarizationOptions(), progress, stop_.get_token());
    return {speakerTurns(result.segments), std::move(result.centroids)};
}

// Joins the segments of all results into one list by start time: results starting at 30, 42 and at
// 0, 12 come out as 0, 12, 30, 42. Equal starts keep their order, and a segment without word
// timings gets an empty word list.
std::vector<RawSegment> SpeechEngine::rawSegments(const std::vector<platform::RecognitionResult>& results) {
    std::vector<RawSegment> segments;
    for (const auto& result : results) {
        for (const auto& segment : result.segments) {
            RawSegment raw{segment.text, segment.start, segment.end, {}};
            if (segment.words) {
                raw.words.reserve(segment.words->size());
                for (const auto& word : *segment.words)
                    raw.words.push_back({word.word, word.start, word.end, word.probability});
            }
            segments.push_back(std::move(raw));
        }
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const RawSegment& a, const RawSegment& b) { return a.start < b.start; });
    return segments;
}

// Gives each segment to the first speaker it lists and drops those without one: 4 to 9 with
// speakers 2 and 0 becomes a turn of speaker 2. Sorted by start, equal starts in their given
// order.
std::vector<SpeakerTurn> SpeechEngine::speakerTurns(const std::vector<platform::DiarizedSegment>& segments) {
    std::vector<SpeakerTurn> turns;
    for (const auto& segment : segments)
        if (!segment.speakers.empty()) turns.push_back({segment.speakers.front(), segment.start, segment.end});
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });
    return turns;
}

bool SpeechEngine::hasModelFiles(const std::filesystem::path& folder) {
    return platform::ModelFolders::hasRecognizerFiles(folder);
}

// Looks only at the disk. An unknown variant throws in repository; missing files give nullopt. A
// folder returned here has passed the same check that a preparation makes of its known folder.
std::optional<std::filesystem::path> SpeechEngine::downloadedModelPath(std::string_view variant,
                                                                       const std::filesystem::path& modelsFolder) {
    const auto folder = platform::ModelFolders::variantFolder(modelsFolder, repository(variant), variant);
    if (!hasModelFiles(folder)) return std::nullopt;
    return folder;
}

// Built on first use and shared by reference; the language makes that initialization safe when
// operations ask at the same time. Word timestamps are requested because rawSegments passes the
// words on.
const platform::DecodingOptions& SpeechEngine::decodingOptions() {
    static const platform::DecodingOptions options{
        .temperature = 0.0,
        .temperatureIncrement = 0.2,
        .temperatureFallbacks = 3,
        .sampleLength = 224,
        .topK = 5,
        .compressionRatioThreshold = 2.4,
        .logProbThreshold = -1.0,
        .firstTokenLogProbThreshold = -1.5,
        .noSpeechThreshold = 0.6,
        .windowClipTime = 1.0,
        .wordTimestamps = true,
        .concurrentWorkers = 16,
    };
    return options;
}

// The same for every recording: diarize takes no speaker count, so none is set.
const platform::DiarizationOptions& SpeechEngine::diarizationOptions() {
    static const platform::DiarizationOptions options{
        .speakerCount = std::nullopt,
        .minActiveOffset = std::nullopt,
        .clusterDistanceThreshold = std::nullopt,
        .minClusterSize = std::nullopt,
        .exclusive = true,
        .centroidsFromFinalAssignment = true,
        .clipTimestamps = {},
    };
    return options;
}

}  // namespace quorvel
