#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/hub/ModelHubClient.hpp"
#include "Platform/speech/DecodingOptions.hpp"
#include "Platform/speech/SpeechRecognizer.hpp"
#include "Platform/speech/diarization/DiarizationTypes.hpp"
#include "Platform/speech/diarization/DiarizerModels.hpp"
#include "Quorvel/speech/Diarizer.hpp"
#include "Quorvel/speech/SerialExecutor.hpp"
#include "QuorvelKit/text/RawSegment.hpp"
#include "QuorvelKit/text/SpeakerTurn.hpp"

namespace quorvel {

// Downloads, loads and keeps the recognizer of one variant and the diarizer, and transcribes and
// diarizes with them. Operations run one at a time on the engine's own thread, but one that waits
// for a download, a load, a transcription or a diarization does so on a thread of its own, so the
// engine takes the next operation meanwhile. The loaded models change only at the end of a
// successful preparation and in unload. Callers get futures; every operation may be called from
// any thread.
class SpeechEngine {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::string_view downloadingSpeechModel = "Downloading speech model";
    static constexpr std::string_view downloadingSpeakerModel = "Downloading speaker model";
    static constexpr std::string_view preparingModels = "Preparing models for this computer";
    static constexpr std::string_view readyText = "Ready";

    // The hub repository of a recognizer variant.
    static std::string_view repository(std::string_view variant);

    // What the engine loads its models with; tests and the self-test hand in their own.
    struct Backends {
        std::string hubBaseUrl{platform::ModelHubClient::defaultBaseUrl};
        std::function<std::unique_ptr<platform::SpeechRecognizer>(const std::filesystem::path& folder)> loadRecognizer;
        std::function<std::unique_ptr<Diarizer>(const platform::DiarizerModels& files)> loadDiarizer;
        // False for loaders that read no files: preparing then downloads nothing and loads at once.
        bool needsModelFiles = true;

        // The on-device recognizer and diarizer.
        static Backends onDevice(std::string hubBaseUrl = std::string(platform::ModelHubClient::defaultBaseUrl));
    };

    // A status text and a fraction 0…1; called on the engine's and the download's threads.
    using PrepareProgress = std::function<void(const std::string& text, double fraction)>;
    // A fraction 0…1; called on the engine's, the recognizer's or the diarizer's threads.
    using Progress = std::function<void(double fraction)>;
    using Samples = std::shared_ptr<const std::vector<float>>;

    struct Transcript {
        std::vector<RawSegment> segments;  // sorted by start
        std::string language;
    };
    struct Diarization {
        std::vector<SpeakerTurn> turns;  // sorted by start
        std::map<int, std::vector<float>> centroids;
    };

    explicit SpeechEngine(Backends backends = Backends::onDevice());
    // Stops downloads, transcriptions and diarizations under way and waits for every operation to end.
    ~SpeechEngine();
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;

    // Makes sure the recognizer of `variant` and the diarizer are downloaded and loaded; gives the
    // folder the recognizer was loaded from (empty when the loaders need no files). `knownFolder` is
    // believed to hold the variant already.
    std::future<std::string> prepare(std::string variant, std::optional<std::filesystem::path> knownFolder,
                                     std::filesystem::path modelsFolder, PrepareProgress progress);
    std::future<void> unload();
    // Throws SpeechEngineError, or the recognizer's own error. `progress` gets fractions below 1
    // while the recognizer works and exactly 1 once at the end of a success.
    std::future<Transcript> transcribe(Samples samples, Progress progress);
    std::future<Diarization> diarize(Samples samples, Progress progress);

    bool needsModelFiles() const { return backends_.needsModelFiles; }

    // Stops downloads, transcriptions and diarizations under way and waits until `deadline` for the
    // threads of every operation to end; false when some still run then.
    bool shutDown(std::chrono::steady_clock::time_point deadline);

    // Each of the recognizer's files is present and not empty.
    static bool hasModelFiles(const std::filesystem::path& folder);
    // The standard download folder of `variant` when it is complete.
    static std::optional<std::filesystem::path> downloadedModelPath(std::string_view variant,
                                                                    const std::filesystem::path& modelsFolder);

    static const platform::DecodingOptions& decodingOptions();
    static const platform::DiarizationOptions& diarizationOptions();

    // The steps of transcribe and diarize that turn the components' output into ours.
    static std::vector<RawSegment> rawSegments(const std::vector<platform::RecognitionResult>& results);
    static std::vector<SpeakerTurn> speakerTurns(const std::vector<platform::DiarizedSegment>& segments);

private:
    struct Loaded {
        std::shared_ptr<platform::SpeechRecognizer> whisper;
        std::optional<std::string> whisperVariant;
        std::shared_ptr<Diarizer> diarizer;
    };

    // Runs `body` on a thread of its own; its result or exception reaches the future.
    template <class Body>
    auto launch(Body body) -> std::future<std::invoke_result_t<Body>>;

    std::string runPrepare(const std::string& variant, const std::optional<std::filesystem::path>& knownFolder,
                           const std::filesystem::path& modelsFolder, const PrepareProgress& progress);
    std::filesystem::path downloadRecognizer(
        const std::string& variant, const std::filesystem::path& modelsFolder, const PrepareProgress& progress,
        platform::ModelHubClient::PresentFiles present = platform::ModelHubClient::PresentFiles::kept);
    Transcript runTranscribe(const Samples& samples, const Progress& progress);
    Diarization runDiarize(const Samples& samples, const Progress& progress);

    struct Operation {
        std::thread thread;
        bool ended = false;
    };
    // Under operationsLock_: joins the threads of the operations that have ended.
    void joinEnded();

    Backends backends_;
    platform::ModelHubClient hub_;
    std::stop_source stop_;
    Loaded loaded_;  // touched only on executor_'s thread

    std::mutex operationsLock_;
    std::condition_variable operationEnded_;
    std::list<Operation> operations_;

    SerialExecutor executor_;  // last: it stops first, once no operation can post to it
};

}  // namespace quorvel
