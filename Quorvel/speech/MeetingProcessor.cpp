/*
 * Takes meetings one at a time from their audio file to a stored transcript, named speakers and
 * insights. The queue starts a worker, which waits for the models, transcribes, tells speakers
 * apart, saves, indexes and writes insights, then reports back so the next meeting starts. Workers
 * reach the queue, the step counter and the insight sets through the mailbox, which keeps that
 * state on one thread without locks. A deleted meeting surfaces as MeetingGone and a shut-down as
 * Closed; neither is recorded as a failure.
 */
#include "Quorvel/speech/MeetingProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Platform/media/AudioLoader.hpp"
#include "Quorvel/speech/ErrorText.hpp"
#include "Quorvel/speech/ProcessingError.hpp"
#include "Quorvel/speech/SpeechEngine.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "Quorvel/speech/ThrottledProgress.hpp"
#include "QuorvelKit/search/VoiceMemory.hpp"

namespace quorvel {

namespace {

// How long await() sleeps between looks at the stop request, so a stop is noticed within about 50
// ms.
constexpr auto pollInterval = std::chrono::milliseconds(50);

bool hasVoice(const Speaker& speaker) { return speaker.embedding && !speaker.embedding->empty(); }

// The names the user gave speakers of the earlier transcript, by the keys of the new one (`keys`, with
// the voices known in `voices`): each goes to the new speaker with that speaker's voice, since keys are
// numbered anew by who speaks first. Where either voice is unknown, the name stays with its key.
std::unordered_map<std::string, const std::string*> keptUserNames(const std::vector<std::string>& keys,
                                                                  const std::vector<VoiceMemory::SpeakerVoice>& voices,
                                                                  const std::vector<Speaker>& stored) {
    // The two lists run in parallel: the index that match() returns for a stored voice also finds
    // its speaker.
    std::vector<const Speaker*> voiced;
    std::vector<std::vector<float>> storedVoices;
    for (const Speaker& speaker : stored) {
        if (!speaker.isUserNamed || !hasVoice(speaker)) continue;
        voiced.push_back(&speaker);
        storedVoices.push_back(*speaker.embedding);
    }
    // Points into `stored`, which must outlive the returned map.
    std::unordered_map<std::string, const std::string*> names;
    std::unordered_set<const Speaker*> given;
    // Voices go first. If a named voice was stored under key 1 and the new transcript numbers it
    // 2, the name lands on key 2, and the second pass finds it given and doesn't put it on key 1
    // as well.
    for (const auto& [key, index] : VoiceMemory::match(voices, storedVoices)) {
        names.emplace(key, &voiced[index]->name);
        given.insert(voiced[index]);
    }
    const auto voiceKnown = [&](const std::string& key) {
        return std::ranges::any_of(voices, [&](const auto& voice) { return voice.first == key && !voice.second.empty(); });
    };
    for (const Speaker& speaker : stored) {
        if (!speaker.isUserNamed || given.contains(&speaker) || names.contains(speaker.key)) continue;
        // With both voices known and yet unmatched, the key now belongs to someone who sounds
        // different, so the name is dropped rather than given to the wrong speaker.
        if (std::ranges::find(keys, speaker.key) != keys.end() && (!hasVoice(speaker) || !voiceKnown(speaker.key)))
            names.emplace(speaker.key, &speaker.name);
    }
    return names;
}

}  // namespace

const TranscriptParser::Options& MeetingProcessor::assemblyOptions() {
    static const TranscriptParser::Options options{
        .maxGap = 1.5, .softMaxDuration = 14, .hardMaxDuration = 28, .nearestTurnTolerance = 1.0};
    return options;
}

MeetingProcessor::MeetingProcessor(MeetingStore& store, SearchEngine& search, SpeechModels& speech,
                                   InsightsProvider insightsProvider, std::filesystem::path libraryFolder,
                                   QObject* parent)
    : QObject(parent),
      store_(store),
      search_(search),
      speech_(speech),
      insightsProvider_(std::move(insightsProvider)),
      libraryFolder_(std::move(libraryFolder)),
      mailbox_(MainThreadMailbox::make()) {
    // The meeting in hand, and insights rewritten beside it.
    workers_.setMaxThreadCount(2);
}

MeetingProcessor::~MeetingProcessor() {
    // The deadline is already past, so this only signals the stop. The unlimited wait after it is
    // needed because the workers use this object's members.
    shutDown(std::chrono::steady_clock::now());
    workers_.waitForDone();
}

bool MeetingProcessor::shutDown(std::chrono::steady_clock::time_point deadline) {
    // Both signals are needed: the stop request ends waits in await(), and closing the mailbox
    // wakes workers blocked in call(). Such a worker may be waiting for this very thread, so
    // closing has to come before the wait below.
    stop_.request_stop();
    mailbox_->close();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline 5 ms ago gives -5 and is raised to 0, a plain check, since Qt takes -1 as no time
    // limit.
    return workers_.waitForDone(static_cast<int>(std::max<std::int64_t>(0, left.count())));
}

void MeetingProcessor::enqueue(const Uuid& meetingID) {
    // A meeting in hand or already waiting is not queued twice.
    if (activeMeetingID_ == meetingID) return;
    for (const Uuid& waiting : queue_)
        if (waiting == meetingID) return;
    // A meeting deleted by now still takes its turn: runSteps() finds nothing and the queue moves
    // on.
    queue_.push_back(meetingID);
    try {
        writeStatus(meetingID, ProcessingStatus::queued, 0);
    } catch (const MeetingGone&) {
    }
    startNextIfIdle();
}

void MeetingProcessor::startNextIfIdle() {
    if (activeMeetingID_ || queue_.empty()) return;
    const Uuid meetingID = queue_.front();
    queue_.pop_front();
    // Set before the worker starts, and cleared only in finished(), which keeps a second meeting
    // from starting beside this one.
    activeMeetingID_ = meetingID;
    workers_.start([this, meetingID] { process(meetingID); });
}

void MeetingProcessor::finished(const Uuid& meetingID) {
    if (activeMeetingID_ != meetingID) return;
    activeMeetingID_.reset();
    startNextIfIdle();
    // Starting the next meeting sets the active ID again, so idle is told only when the queue has
    // run dry.
    if (!activeMeetingID_) emit idle();
}

void MeetingProcessor::regenerateInsights(const Uuid& meetingID) {
    // The running rewrite may have read the transcript before the change that led here. The mark
    // makes generateInsights() go round once more, and several requests meanwhile cost one extra
    // round.
    if (writingInsights_.contains(meetingID)) {
        staleInsights_.insert(meetingID);
        return;
    }
    std::optional<Meeting> meeting;
    try {
        meeting = store_.meeting(meetingID);
    } catch (...) {
        return;
    }
    // A meeting still on its way through the steps gets its insights at the end of them, from the
    // transcript stored by then.
    if (meeting && meeting->status == ProcessingStatus::ready) rewriteInsights(meetingID);
}

void MeetingProcessor::resume(const Uuid& meetingID) {
    std::optional<Meeting> meeting;
    try {
        meeting = store_.meeting(meetingID);
    } catch (...) {
        // Unknown how far it got: the queue finds out.
    }
    // Its transcript is stored and indexed already: only its insights are left to write.
    if (meeting && meeting->status == ProcessingStatus::summarizing)
        rewriteInsights(meetingID);
    else
        enqueue(meetingID);
}

// Doesn't go through the queue or touch the active meeting, so a rewrite can run on the pool's
// second thread while another meeting is being transcribed.
void MeetingProcessor::rewriteInsights(const Uuid& meetingID) {
    try {
        writeStatus(meetingID, ProcessingStatus::summarizing, 0);
    } catch (const MeetingGone&) {
        return;
    }
    workers_.start([this, meetingID] {
        try {
            generateInsights(meetingID);
        } catch (const MeetingGone&) {
        } catch (const MainThreadMailbox::Closed&) {
        }
    });
}

template <class Future>
auto MeetingProcessor::await(Future future) -> decltype(future.get()) {
    // A result that is ready is returned even when a stop was requested; otherwise the wait is
    // given up and the future abandoned. A deferred future would never become ready here, so
    // callers must pass one that is already being worked on.
    while (future.wait_for(pollInterval) != std::future_status::ready)
        if (stop_.stop_requested()) throw MainThreadMailbox::Closed();
    return future.get();
}

void MeetingProcessor::process(const Uuid& meetingID) {
    try {
        runSteps(meetingID);
    } catch (const MeetingGone&) {
    } catch (const MainThreadMailbox::Closed&) {
        // The mailbox is closed, so there is nobody to tell; the stored status stays as last
        // written.
        return;
    } catch (...) {
        const auto error = std::current_exception();
        try {
            // The captures by reference are sound because call() blocks until the job has run or
            // been dropped.
            mailbox_->call([&] { endWithError(meetingID, error); });
        } catch (const MainThreadMailbox::Closed&) {
            return;
        }
    }
    // Reached after success, failure and deletion alike, since without it the queue would stand
    // still.
    mailbox_->post([this, meetingID] { finished(meetingID); });
}

void MeetingProcessor::runSteps(const Uuid& meetingID) {
    std::optional<Meeting> meeting;
    try {
        meeting = store_.meeting(meetingID);
    } catch (...) {
        return;
    }
    if (!meeting) return;

    const auto audioFile = libraryFolder_ / meeting->audioFile;
    std::error_code error;
    // With the error code a failing check doesn't throw; it counts as a missing file.
    if (!std::filesystem::exists(audioFile, error)) throw ProcessingError(ProcessingError::Kind::missingAudio);

    SpeechEngine& engine = speech_.engine();
    SpeechEngine::Samples samples;
    double duration = 0;
    SpeechEngine::Transcript transcript;
    SpeechEngine::Diarization diarization;
    // A change of the chosen model while the speech steps run drops the models they use: the
    // meeting then waits for the new ones and goes through those steps again, whole.
    for (bool done = false; !done;) {
        const std::uint64_t choice = awaitModels(meetingID);
        // If the count was 3 when the models were found ready and the user picks another model, it
        // is 4 here and the round is repeated.
        const auto switched = [&] { return mailbox_->call([&] { return speech_.choiceChanges() != choice; }); };

        const auto transcribing = beginStep(meetingID, ProcessingStatus::transcribing);
        // Decoded in the first round only; later rounds reuse the samples.
        if (!samples) {
            samples = std::make_shared<const std::vector<float>>(platform::AudioLoader::loadMonoSamples(audioFile));
            duration = static_cast<double>(samples->size()) / SpeechEngine::sampleRate;
            if (duration < shortestAudio) throw ProcessingError(ProcessingError::Kind::tooShort);
        }
        std::exception_ptr failure;
        try {
            transcript = await(engine.transcribe(samples, transcribing));
        } catch (const MainThreadMailbox::Closed&) {
            throw;
        } catch (...) {
            // Kept instead of thrown: a model change can itself make the transcription fail by
            // unloading the models. So the switch is checked first, and the failure counts only
            // when the choice stayed the same.
            failure = std::current_exception();
        }
        if (switched()) continue;
        if (failure) std::rethrow_exception(failure);

        const auto identifying = beginStep(meetingID, ProcessingStatus::identifyingSpeakers);
        try {
            diarization = await(engine.diarize(samples, identifying));
        } catch (const MainThreadMailbox::Closed&) {
            throw;
        } catch (...) {
            // Without speaker turns the transcript is still worth having.
            diarization = {};
        }
        // A change during this step discards the transcript too, so text and turns come from the
        // same choice of models.
        done = !switched();
    }
    samples.reset();

    const auto assembled = TranscriptParser::parse(transcript.segments, diarization.turns, assemblyOptions());
    const auto rememberedVoices = store_.namedVoiceSamples();
    const std::optional<std::string> language =
        transcript.language.empty() ? std::nullopt : std::optional(transcript.language);
    // Check, read and save happen in one job, so nothing else on the GUI thread can delete the
    // meeting or rename a speaker in between. MeetingGone thrown inside travels back through
    // call() to process().
    mailbox_->call([&] {
        if (!store_.meeting(meetingID)) throw MeetingGone();
        // Read here, on the GUI thread, so that no rename made meanwhile is lost.
        const auto speakers = resolveSpeakers(meetingID, assembled.segments, assembled.keyMap, diarization.centroids,
                                              rememberedVoices, store_.speakers(meetingID));
        store_.saveTranscript(meetingID, assembled.segments, speakers);
        // The longer duration wins: 60.2 stored against 60.0 decoded stays 60.2.
        store_.updateDurationAndLanguage(meetingID, std::max(meeting->duration, duration), language);
    });

    // The returned reporter isn't needed; the call writes the status and outdates progress reports
    // of earlier steps.
    beginStep(meetingID, ProcessingStatus::indexing);
    search_.index(meetingID);

    beginStep(meetingID, ProcessingStatus::summarizing);
    generateInsights(meetingID);
}

std::uint64_t MeetingProcessor::awaitModels(const Uuid& meetingID) {
    while (true) {
        // Read together with the state, so the count belongs to the models found ready.
        const auto [choice, preparation] =
            mailbox_->call([&]() -> std::pair<std::uint64_t, std::optional<std::shared_future<void>>> {
                if (speech_.state() == SpeechModels::State::ready()) return {speech_.choiceChanges(), std::nullopt};
                writeStatus(meetingID, ProcessingStatus::waitingForModels, 0);
                return {speech_.choiceChanges(), speech_.ensureReady()};
            });
        if (!preparation) return choice;
        // A failed preparation is rethrown here and ends the meeting as failed. After a successful
        // one the loop looks at the state again, as the choice may have changed during the wait.
        await(*preparation);
    }
}

std::function<void(double)> MeetingProcessor::beginStep(const Uuid& meetingID, ProcessingStatus status) {
    const std::uint64_t step = mailbox_->call([&] {
        writeStatus(meetingID, status, 0);
        // Each step gets a number of its own, which its progress reports carry with them.
        return ++step_;
    });
    // Reports come from the engine's threads and may outlive this call; the throttle goes with them.
    auto throttle =
        std::make_shared<ThrottledProgress>([this, mailbox = mailbox_, meetingID, status, step](double fraction) {
            // The mailbox is captured separately because a report may come after this object is
            // gone: the post is then dropped and `this` is never used.
            mailbox->post([this, meetingID, status, step, fraction] {
                // If transcribing was step 7 and identifying speakers is step 8, a late report
                // from step 7 is dropped instead of setting the status back.
                if (step != step_) return;
                try {
                    writeStatus(meetingID, status, fraction);
                } catch (const MeetingGone&) {
                }
            });
        });
    return [throttle](double fraction) { throttle->report(fraction); };
}

void MeetingProcessor::writeStatus(const Uuid& meetingID, ProcessingStatus status, double progress,
                                   const std::optional<std::string>& errorMessage) {
    try {
        if (!store_.meeting(meetingID)) throw MeetingGone();
        store_.updateStatus(meetingID, status, progress, errorMessage);
    } catch (const MeetingGone&) {
        // Passed on past the catch-all below, because callers stop working on a meeting that no
        // longer exists.
        throw;
    } catch (...) {
        // A status that cannot be written is skipped; the work goes on.
    }
}

void MeetingProcessor::endWithError(const Uuid& meetingID, const std::exception_ptr& error) {
    // Outdates the progress reports still waiting, which could otherwise overwrite the final
    // status.
    ++step_;
    try {
        // A cancelled meeting goes back to queued, without an error text, since nothing about it
        // failed.
        if (isCancellation(error))
            writeStatus(meetingID, ProcessingStatus::queued, 0);
        else
            writeStatus(meetingID, ProcessingStatus::failed, 0, errorText(error));
    } catch (const MeetingGone&) {
    }
}

void MeetingProcessor::generateInsights(const Uuid& meetingID) {
    // Marked before the transcript is read, so a rename that comes after the reading is noted as
    // stale rather than lost.
    mailbox_->call([&] { writingInsights_.insert(meetingID); });
    for (bool again = true; again;) {
        std::optional<InsightsResult> result;
        try {
            if (const auto meeting = store_.meeting(meetingID)) {
                const MeetingTranscript transcript = store_.transcript(*meeting);
                // The provider is asked on the GUI thread, while the generating runs here on the
                // worker.
                const InsightsService service = mailbox_->call([this] { return insightsProvider_(); });
                result = service.generate(transcript);
            }
        } catch (const MainThreadMailbox::Closed&) {
            throw;
        } catch (...) {
            // Without its transcript there is nothing to write.
        }
        // Saving, the stale check and clearing the marks form one job, so a request comes either
        // before it and causes another round, or after it and starts a rewrite of its own. A round
        // without a result isn't repeated, and the meeting becomes ready even then.
        again = mailbox_->call([&] {
            try {
                if (result && store_.meeting(meetingID)) store_.saveInsights(meetingID, result->insights, result->note);
            } catch (...) {
            }
            // Asked for again meanwhile (another rename): written once more from the transcript as it is now.
            if (result && staleInsights_.erase(meetingID) > 0) return true;
            writingInsights_.erase(meetingID);
            staleInsights_.erase(meetingID);
            // In the same call, so that a rewrite asked for from now on finds the meeting ready.
            writeStatus(meetingID, ProcessingStatus::ready, 1.0);
            return false;
        });
    }
}

std::vector<Speaker> MeetingProcessor::resolveSpeakers(const Uuid& meetingID, const std::vector<SegmentDraft>& drafts,
                                                       const TranscriptParser::KeyMap& keyMap,
                                                       const std::map<int, std::vector<float>>& centroids,
                                                       const std::vector<VoiceSample>& rememberedVoices,
                                                       const std::vector<Speaker>& stored) {
    // Keys in order of first appearance, which also sets the colours: drafts by A, B, A give A
    // colour 0 and B colour 1.
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const SegmentDraft& draft : drafts)
        if (seen.insert(draft.speakerKey).second) keys.push_back(draft.speakerKey);

    // Joins the diarizer's speaker numbers to transcript keys. A key without a centroid is left
    // out, so it can't be recognized by voice and is stored without an embedding.
    std::unordered_map<std::string, const std::vector<float>*> centroidOfKey;
    for (const auto& [number, key] : keyMap)
        if (const auto found = centroids.find(static_cast<int>(number)); found != centroids.end())
            centroidOfKey.emplace(key, &found->second);

    std::vector<VoiceMemory::SpeakerVoice> voices;
    for (const std::string& key : keys)
        if (const auto found = centroidOfKey.find(key); found != centroidOfKey.end())
            voices.emplace_back(key, *found->second);
    const auto recognized = VoiceMemory::recognize(voices, VoiceMemory::profiles(rememberedVoices));
    const auto userNames = keptUserNames(keys, voices, stored);

    std::vector<Speaker> speakers;
    speakers.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const auto userName = userNames.find(key);
        const auto name = recognized.find(key);
        const bool isUserNamed = userName != userNames.end();
        // A name the user gave outranks a recognized voice, and the default name is used when
        // there is neither; the two flags are never both set.
        const bool isRecognized = !isUserNamed && name != recognized.end();
        const auto centroid = centroidOfKey.find(key);
        speakers.push_back(
            {.meetingID = meetingID,
             .key = key,
             .name = isUserNamed ? *userName->second : isRecognized ? name->second : Speaker::defaultName(key),
             .isUserNamed = isUserNamed,
             .isRecognized = isRecognized,
             .colorIndex = static_cast<int>(i),
             .embedding = centroid != centroidOfKey.end() ? std::optional(*centroid->second) : std::nullopt});
    }
    return speakers;
}

}  // namespace quorvel
