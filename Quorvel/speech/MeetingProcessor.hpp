#pragma once

#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "Quorvel/speech/MainThreadMailbox.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"
#include "QuorvelKit/library/SegmentDraft.hpp"
#include "QuorvelKit/library/Speaker.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/library/VoiceSample.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/text/InsightsService.hpp"
#include "QuorvelKit/text/TranscriptParser.hpp"

namespace quorvel {

class SpeechModels;

// Takes queued meetings one at a time, first in first out, from their audio file to a stored
// transcript with named speakers, a search index and insights, writing each meeting's status and
// progress as it goes. Lives on the GUI thread: the queue and every store write are there, the
// decoding, recognition, indexing and insights run on a thread of their own.
class MeetingProcessor : public QObject {
    Q_OBJECT

public:
    using InsightsProvider = std::function<InsightsService()>;

    static constexpr double shortestAudio = 0.5;  // seconds
    static const TranscriptParser::Options& assemblyOptions();

    MeetingProcessor(MeetingStore& store, SearchEngine& search, SpeechModels& speech, InsightsProvider insightsProvider,
                     std::filesystem::path libraryFolder, QObject* parent = nullptr);
    // Stops waiting for the meeting in hand and drops the queue; the meeting stays unfinished in the
    // store for the next start.
    ~MeetingProcessor() override;
    // The same at the application's end, waiting for the processor's threads until `deadline`; false
    // when one still runs then. Nothing more is written.
    bool shutDown(std::chrono::steady_clock::time_point deadline);

    // Puts the meeting in line (status queued) unless it is already waiting or being processed.
    void enqueue(const Uuid& meetingID);
    // For a ready meeting, writes its insights again (summarizing, then ready); beside the queue. Asked
    // while they are being written, they are written once more when that is done.
    void regenerateInsights(const Uuid& meetingID);
    // Takes up a meeting left unfinished by an earlier run: one whose insights were being written has
    // them written from its stored transcript, beside the queue; any other is put in line.
    void resume(const Uuid& meetingID);

    bool isIdle() const { return !activeMeetingID_; }
    const std::deque<Uuid>& queue() const { return queue_; }

    // The speakers of a new transcript: one per key in order of first appearance, named from the
    // remembered voices where one is recognized. The names the user gave speakers of the meeting's
    // earlier transcript (`stored`) go to the new speakers with their voices, or where a voice is
    // unknown, to the same keys.
    static std::vector<Speaker> resolveSpeakers(const Uuid& meetingID, const std::vector<SegmentDraft>& drafts,
                                                const TranscriptParser::KeyMap& keyMap,
                                                const std::map<int, std::vector<float>>& centroids,
                                                const std::vector<VoiceSample>& rememberedVoices,
                                                const std::vector<Speaker>& stored = {});

signals:
    // The last meeting in line is done, however it ended, and nothing is waiting.
    void idle();

private:
    // The meeting was deleted while it was in hand: it is dropped without a word.
    struct MeetingGone {};

    void startNextIfIdle();
    void finished(const Uuid& meetingID);
    // Writes summarizing, then the insights and ready, beside the queue.
    void rewriteInsights(const Uuid& meetingID);

    // Off the GUI thread.
    void process(const Uuid& meetingID);
    void runSteps(const Uuid& meetingID);
    // Writes the insights, then ready.
    void generateInsights(const Uuid& meetingID);
    // Waits for work of the engine or the speech models; throws MainThreadMailbox::Closed once
    // the processor is going away.
    template <class Future>
    auto await(Future future) -> decltype(future.get());
    // Waits until the chosen models are ready (status waitingForModels while they are not); gives
    // the speech models' count of choice changes at that moment. Throws the preparation's error.
    std::uint64_t awaitModels(const Uuid& meetingID);

    // On the GUI thread: writes unless the meeting is gone; a failed write is skipped.
    void writeStatus(const Uuid& meetingID, ProcessingStatus status, double progress,
                     const std::optional<std::string>& errorMessage = std::nullopt);
    // Begins a step: its status at progress 0; progress of earlier steps that comes late is dropped.
    // Called on the worker; gives the report function of the step's progress.
    std::function<void(double)> beginStep(const Uuid& meetingID, ProcessingStatus status);
    void endWithError(const Uuid& meetingID, const std::exception_ptr& error);

    MeetingStore& store_;
    SearchEngine& search_;
    SpeechModels& speech_;
    InsightsProvider insightsProvider_;
    std::filesystem::path libraryFolder_;

    std::deque<Uuid> queue_;
    std::optional<Uuid> activeMeetingID_;
    std::uint64_t step_ = 0;  // the step whose progress may still be written
    std::unordered_set<Uuid> writingInsights_;  // meetings whose insights are being written
    std::unordered_set<Uuid> staleInsights_;    // of those, the ones asked for again meanwhile

    std::shared_ptr<MainThreadMailbox> mailbox_;
    std::stop_source stop_;
    QThreadPool workers_;
};

}  // namespace quorvel
