/*
 * Takes meetings through the processor with a scripted recognizer and diarizer, and checks what
 * ends up in the store. A test shapes the script, adds a meeting with generated audio, enqueues it
 * and waits, then reads back the meeting, its segments and speakers and the sequence of status
 * writes. Gates hold a step on the worker so that a test can delete, rename or switch models in
 * the middle of it. Tests that replace the insights service build their own processor, and the
 * last ones call the speaker resolution directly, without any audio.
 */
#include "Quorvel/speech/MeetingProcessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "Platform/speech/RecognitionCancelled.hpp"
#include "Quorvel/speech/ErrorText.hpp"
#include "QuorvelKit/library/SQLiteDatabase.hpp"
#include "QuorvelKit/text/RemoteInsightsGenerating.hpp"
#include "tests/Quorvel/speech/PipelineFixture.hpp"

namespace quorvel {
namespace {

using testing::settle;
using testing::StatusWrite;
using Status = ProcessingStatus;

platform::RecognizedSegment segment(float start, float end, std::string text) {
    return {start, end, std::move(text), std::nullopt};
}

class MeetingProcessorTest : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        testing::hostFixtureModels(hub);
        // Two voices taking turns, heard as three speakers with one number lacking a centroid.
        script->results = {
            {{segment(0.0f, 1.5f, " We should ship the release on Friday."),
              segment(3.5f, 5.0f, " I agree with that plan."), segment(7.0f, 8.5f, " Then it is decided.")},
             "en"}};
        // The batches carry two of the three sentences. The three segments that tests expect in
        // the store can come only from the full results above.
        script->batches = {{script->results[0].segments[0]}, {script->results[0].segments[2]}};
        // Each sentence lies inside one turn: 0 to 1.5 within speaker 4's 0 to 2, 3.5 to 5 within
        // 7's 3 to 5.5, and 7 to 8.5 within 9's 6.5 to 9. The numbers 4, 7 and 9 thus become S1,
        // S2 and S3.
        script->diarization = {{{{4}, 0, 2}, {{7}, 3, 5.5}, {{9}, 6.5, 9}}, {{4, {1, 0}}, {7, {0, 1}}}};
        startScripted();
    }
};

TEST_F(MeetingProcessorTest, MeetingGoesThroughEveryStepToReady) {
    // The meeting is added with a duration of 0, and the 9.5 seconds checked below come from its
    // audio.
    const Meeting meeting = addMeeting(tone(9.5), 0);
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());

    // Waiting for models is part of this list because nothing has prepared them. Tests that call
    // prepareModels first go from queued straight to transcribing.
    const std::vector<Status> expected = {
        Status::queued,   Status::waitingForModels, Status::transcribing, Status::identifyingSpeakers,
        Status::indexing, Status::summarizing,      Status::ready};
    EXPECT_EQ(statusesOf(meeting.id), expected);
    const auto steps = stepsOf(meeting.id);
    // Exactly one such write is asked for, so a step that reports its start or its end twice fails
    // as well as one that leaves it out.
    const auto at = [&](Status status, double progress) {
        return std::ranges::count(steps, StatusWrite{status, progress, std::nullopt}) == 1;
    };
    EXPECT_TRUE(at(Status::transcribing, 0));
    EXPECT_TRUE(at(Status::transcribing, 1.0));
    EXPECT_TRUE(at(Status::identifyingSpeakers, 0));
    EXPECT_TRUE(at(Status::identifyingSpeakers, 1.0));
    EXPECT_EQ(steps.back(), (StatusWrite{Status::ready, 1.0, std::nullopt}));

    const Meeting done = stored(meeting.id);
    EXPECT_DOUBLE_EQ(done.duration, 9.5);
    EXPECT_EQ(done.language, "en");
    EXPECT_TRUE(done.summary.has_value());
    const auto segments = store->segments(meeting.id);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].speakerKey, "S1");
    const auto speakers = store->speakers(meeting.id);
    ASSERT_EQ(speakers.size(), 3u);
    EXPECT_EQ(speakers[0].name, "Speaker 1");
    EXPECT_EQ(speakers[0].embedding, (std::vector<float>{1, 0}));
    EXPECT_EQ(speakers[2].embedding, std::nullopt);  // speaker 9 has no centroid
    // One embedding for each of the three sentences, while only two voices have a centroid.
    EXPECT_EQ(store->allEmbeddings().size(), 3u);
    // One transcription of the whole recording: 9.5 seconds at 16000 samples a second are 152000
    // samples.
    EXPECT_EQ(script->transcribedSampleCounts, std::vector<std::size_t>{152000});
}

// A bad sector under the packs table of the search index's file beside the library: new recordings are
// still transcribed, indexed and found.
TEST_F(MeetingProcessorTest, AMeetingIsProcessedOverADamagedPackFile) {
    const Meeting earlier = addMeeting(tone(9.5));
    processor->enqueue(earlier.id);
    ASSERT_TRUE(processAll());
    // The processor uses the search engine and the store, and the search engine uses the store, so
    // they go in this order and come back in the reverse one. All must be gone before the file is
    // damaged, so that the damage is met by a fresh opening and not by a connection already in
    // use.
    processor.reset();
    search.reset();
    store.reset();
    const std::string libraryFile = (library / "Library.sqlite").string();
    testing::damagePacksTable(VectorPackFile::besideLibrary(libraryFile));
    store = std::make_unique<MeetingStore>(libraryFile);
    search = std::make_unique<SearchEngine>(*store, std::make_shared<HashingEmbedder>(64));
    startScripted();

    const Meeting meeting = addMeeting(tone(9.5));
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());
    EXPECT_EQ(stored(meeting.id).status, Status::ready);
    EXPECT_EQ(store->segments(meeting.id).size(), 3u);
    // The earlier meeting has the same sentences, so a hit by itself would prove nothing: one has
    // to belong to the meeting processed after the damage.
    const auto hits = search->search("ship the release on Friday", {}, 10);
    EXPECT_TRUE(
        std::any_of(hits.begin(), hits.end(), [&](const SearchHit& hit) { return hit.meetingID == meeting.id; }));
}

TEST_F(MeetingProcessorTest, QueueTakesOneMeetingAtATimeAndIgnoresRepeats) {
    ASSERT_TRUE(prepareModels());
    // The gate is set before the first enqueue because processing starts within that call. It
    // keeps the first meeting in transcription while the second waits.
    auto gate = makeGate();
    script->transcriptionGate = gate;
    const Meeting first = addMeeting(tone(9.5));
    const Meeting second = addMeeting(tone(9.5));

    processor->enqueue(first.id);
    EXPECT_FALSE(processor->isIdle());  // started at once
    processor->enqueue(second.id);
    // The queue holds the waiting meetings without the one in hand, so two enqueued meetings make
    // a queue of one.
    EXPECT_EQ(processor->queue().size(), 1u);
    EXPECT_EQ(stored(second.id).status, Status::queued);
    ASSERT_TRUE(reached(gate));
    // Writes already posted to this thread are let through before they are counted. One arriving
    // later would look as if a repeated enqueue had caused it.
    QCoreApplication::processEvents();
    const auto firstWrites = writesOf(first.id).size();
    const auto secondWrites = writesOf(second.id).size();

    processor->enqueue(first.id);   // being processed
    processor->enqueue(second.id);  // waiting
    EXPECT_EQ(writesOf(first.id).size(), firstWrites);
    EXPECT_EQ(writesOf(second.id).size(), secondWrites);
    EXPECT_EQ(processor->queue().size(), 1u);

    gate->open();
    ASSERT_TRUE(processAll());
    EXPECT_EQ(stored(first.id).status, Status::ready);
    EXPECT_EQ(stored(second.id).status, Status::ready);
    // Four calls of enqueue led to two transcriptions.
    EXPECT_EQ(script->transcribedSampleCounts.size(), 2u);
}

TEST_F(MeetingProcessorTest, DeletedMeetingsAreSkippedWithoutAWord) {
    ASSERT_TRUE(prepareModels());
    struct Case {
        const char* name;
        bool whileProcessing;
    };
    // With the first meeting held in transcription and the second still waiting, deleting one or
    // the other covers both cases in the same arrangement.
    for (const Case& c : {Case{"deleted while waiting", false}, Case{"deleted while processing", true}}) {
        SCOPED_TRACE(c.name);
        auto gate = makeGate();
        script->transcriptionGate = gate;
        const Meeting first = addMeeting(tone(9.5));
        const Meeting second = addMeeting(tone(9.5));
        const Meeting third = addMeeting(tone(9.5));
        processor->enqueue(first.id);
        processor->enqueue(second.id);
        processor->enqueue(third.id);
        ASSERT_TRUE(reached(gate));
        // Pending events are handled before the writes are counted, so any write beyond that count
        // was made after the deletion.
        QCoreApplication::processEvents();

        const Meeting gone = c.whileProcessing ? first : second;
        const auto writesBefore = writesOf(gone.id).size();
        store->deleteMeeting(gone.id);
        gate->open();
        ASSERT_TRUE(processAll());

        // A deleted meeting gets no further status, not even a failed one, and the late result of
        // its transcription stores no segments.
        EXPECT_EQ(writesOf(gone.id).size(), writesBefore);
        EXPECT_FALSE(store->meeting(gone.id).has_value());
        EXPECT_TRUE(store->segments(gone.id).empty());
        // The third meeting stands behind both candidates for deletion, so its end at ready shows
        // that the queue went on past the gap.
        EXPECT_EQ(stored(third.id).status, Status::ready);
        // In the other case the first meeting is the deleted one and has no status left to read.
        if (!c.whileProcessing) {
            EXPECT_EQ(stored(first.id).status, Status::ready);
        }
        script->transcriptionGate = nullptr;
    }
}

TEST_F(MeetingProcessorTest, BadAudioFailsTheMeetingWithItsReason) {
    ASSERT_TRUE(prepareModels());
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        std::optional<std::string> error;  // none: it goes through
    };
    // The shortest recording that goes through is half a second: at 16000 samples a second, 7999
    // samples are refused and 8000 are taken. A valid file without samples counts as too short,
    // whereas an empty file or one of plain text can't be opened.
    const std::vector<Case> cases = {
        {"missing", [](const auto& path) { std::filesystem::remove(path); },
         "The audio file for this meeting is missing."},
        {"empty file", [](const auto& path) { std::ofstream(path, std::ios::trunc); },
         "The audio file couldn't be opened."},
        {"not audio", [](const auto& path) { std::ofstream(path, std::ios::trunc) << std::string(5000, 'x'); },
         "The audio file couldn't be opened."},
        {"no samples", [](const auto& path) { testing::MediaFiles::writeFloatWav(path, 16000, 1, {}); },
         "This recording is too short to transcribe."},
        {"7999 samples",
         [](const auto& path) { testing::MediaFiles::writeFloatWav(path, 16000, 1, std::vector<float>(7999, 0.1f)); },
         "This recording is too short to transcribe."},
        {"8000 samples",
         [](const auto& path) { testing::MediaFiles::writeFloatWav(path, 16000, 1, std::vector<float>(8000, 0.1f)); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        const Meeting meeting = addMeeting(tone(1));
        // The meeting was added with good audio, which is replaced or removed here, before the
        // processor gets to see it.
        c.write(library / meeting.audioFile);
        processor->enqueue(meeting.id);
        ASSERT_TRUE(processAll()) << c.name;
        const Meeting result = stored(meeting.id);
        if (c.error) {
            EXPECT_EQ(result.status, Status::failed) << c.name;
            EXPECT_EQ(result.errorMessage, c.error) << c.name;
            EXPECT_EQ(result.progress, 0) << c.name;
        } else {
            EXPECT_EQ(result.status, Status::ready) << c.name;
        }
    }
}

TEST_F(MeetingProcessorTest, MissingAudioFailsBeforeWaitingForModels) {
    const Meeting meeting = addMeeting(tone(1));
    std::filesystem::remove(library / meeting.audioFile);
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());

    // The file is looked for before the models are asked for: the meeting goes from queued to
    // failed with no wait between them, and the models' state hasn't moved.
    EXPECT_EQ(statusesOf(meeting.id), (std::vector<Status>{Status::queued, Status::failed}));
    EXPECT_EQ(models->state(), SpeechModels::State::notDownloaded());
}

TEST_F(MeetingProcessorTest, StepErrorsFailTheMeetingAndTheQueueGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        StatusWrite end;
    };
    // The failing load has to come first, as models loaded by an earlier case would leave no load
    // to fail. The recognizer's own "decoder broke" must not be stored, so the general text is
    // expected instead. A cancelled recognition is no failure: its meeting goes back to queued
    // without a message.
    const std::vector<Case> cases = {
        {"preparation fails", [&] { script->failingLoads = 1; }, {Status::failed, 0, "the model file is truncated"}},
        {"no transcript",
         [&] { script->results.clear(); },
         {Status::failed, 0, "The speech model returned no transcript."}},
        {"recognizer error",
         [&] { script->transcriptionFailure = std::make_exception_ptr(std::runtime_error("decoder broke")); },
         {Status::failed, 0, std::string(genericErrorText)}},
        {"cancelled",
         [&] { script->transcriptionFailure = std::make_exception_ptr(platform::RecognitionCancelled()); },
         {Status::queued, 0, std::nullopt}},
    };
    // One case empties the script's results, so each round starts again from this copy.
    const auto results = script->results;
    for (const Case& c : cases) {
        script->results = results;
        script->transcriptionFailure = nullptr;
        c.arrange();
        const Meeting meeting = addMeeting(tone(9.5));
        const Meeting next = addMeeting(tone(9.5));
        processor->enqueue(meeting.id);
        processor->enqueue(next.id);
        // The status alone isn't enough: a cancelled meeting ends at queued, which is also what it
        // has while it waits. The empty queue shows that the next meeting has been taken up, so
        // this one is done with.
        ASSERT_TRUE(settle([&] { return stored(meeting.id).status == c.end.status && !processor->queue().size(); }))
            << c.name;
        ASSERT_TRUE(processAll()) << c.name;
        // The whole last write is compared, so a wrong progress or a message left on a cancelled
        // meeting fails too.
        EXPECT_EQ(stepsOf(meeting.id).back(), c.end) << c.name;
        EXPECT_TRUE(store->segments(meeting.id).empty()) << c.name;
    }
}

TEST_F(MeetingProcessorTest, DiarizerFailureStillEndsReadyWithoutVoices) {
    // Speakers' voices are an extra to the transcript: without diarization the segments are still
    // stored, and the error isn't recorded on the meeting.
    script->diarizationFailure = std::make_exception_ptr(std::runtime_error("diarizer broke"));
    const Meeting meeting = addMeeting(tone(9.5));
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());

    const Meeting done = stored(meeting.id);
    EXPECT_EQ(done.status, Status::ready);
    EXPECT_EQ(done.errorMessage, std::nullopt);
    EXPECT_EQ(store->segments(meeting.id).size(), 3u);
    // Speakers may still be stored here, but with no centroids none of them can have a voice.
    for (const Speaker& speaker : store->speakers(meeting.id)) EXPECT_EQ(speaker.embedding, std::nullopt);
}

TEST_F(MeetingProcessorTest, DurationNeverShrinksAndEmptyTranscriptsStillFinish) {
    script->results = {{{segment(0, 1, " [MUSIC]")}, "en"}};
    // The audio lasts 2 seconds but the meeting is stored with 120. The longer value stays, just
    // as a stored 0 gives way to 9.5 seconds of audio in the first test of this fixture.
    const Meeting longer = addMeeting(tone(2), 120);
    processor->enqueue(longer.id);
    ASSERT_TRUE(processAll());

    const Meeting done = stored(longer.id);
    EXPECT_EQ(done.status, Status::ready);
    EXPECT_DOUBLE_EQ(done.duration, 120);
    // The recognizer did return a segment, but "[MUSIC]" is not kept as speech, so neither a
    // segment nor a speaker is left and the meeting still ends at ready.
    EXPECT_TRUE(store->segments(longer.id).empty());
    EXPECT_TRUE(store->speakers(longer.id).empty());
}

TEST_F(MeetingProcessorTest, FailureStoringInsightsStillEndsReady) {
    {
        // The trigger is saved in the database file, so it also applies to the store's own
        // connection. It aborts updates that set the summary column, while status updates of the
        // same table go through. The inner scope closes this second connection before processing
        // starts.
        SQLiteDatabase second((library / "Library.sqlite").string());
        second.execute(
            "CREATE TRIGGER refuse_insights BEFORE UPDATE OF summary ON meetings BEGIN SELECT RAISE(ABORT, 'no'); END");
    }
    const Meeting meeting = addMeeting(tone(9.5));
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());

    const Meeting done = stored(meeting.id);
    EXPECT_EQ(done.status, Status::ready);
    EXPECT_EQ(done.progress, 1.0);
    // The refused write leaves the summary empty, and the transcript's success still decides the
    // status.
    EXPECT_EQ(done.summary, std::nullopt);
}

TEST_F(MeetingProcessorTest, InsightsAreRewrittenOnlyForReadyMeetings) {
    const Meeting meeting = addMeeting(tone(9.5));
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());
    const auto before = writesOf(meeting.id).size();

    processor->regenerateInsights(meeting.id);
    // The last step was ready before the call as well, so the number of writes has to grow too. A
    // rewrite makes at least two, summarizing and then ready, hence more than one beyond the
    // earlier count.
    ASSERT_TRUE(settle([&] {
        return stepsOf(meeting.id).back() == StatusWrite{Status::ready, 1.0, std::nullopt} &&
               writesOf(meeting.id).size() > before + 1;
    }));
    const auto writes = writesOf(meeting.id);
    // The index of the old count is the first write made after it, which shows that the rewrite
    // announced itself at progress 0.
    EXPECT_EQ(writes[before], (StatusWrite{Status::summarizing, 0, std::nullopt}));

    for (const Status status : {Status::failed, Status::transcribing}) {
        store->updateStatus(meeting.id, status, 0, std::nullopt);
        // Setting the status is a write of its own, so the count is taken after it.
        const auto count = writesOf(meeting.id).size();
        processor->regenerateInsights(meeting.id);
        QCoreApplication::processEvents();
        EXPECT_EQ(writesOf(meeting.id).size(), count) << caseName(status);
    }
    // An unknown meeting is ignored: the test passes here as long as nothing is thrown.
    processor->regenerateInsights(Uuid::random());
}

// A remote generator that writes the speakers' names it was given as the summary, the first time once
// the test lets it go on.
class NamesAsSummary : public RemoteInsightsGenerating {
public:
    explicit NamesAsSummary(std::shared_ptr<testing::Gate> gate) : gate_(std::move(gate)) {}
    MeetingInsights generate(const MeetingTranscript& transcript, std::stop_token) const override {
        // The transcript was handed over before this wait, so a rename made while the gate is
        // closed is missing from this summary. Only another call, with a newer transcript, can
        // bring it in.
        gate_->pass();
        MeetingInsights insights;
        for (const auto& line : transcript.lines) insights.summary += line.speakerName + ";";
        insights.origin = InsightsOrigin::claude;
        return insights;
    }

private:
    std::shared_ptr<testing::Gate> gate_;
};

// A second speaker named while the summary is being written again for the first: the summary that
// stays is written with both names, not with the transcript as it was before the second.
TEST_F(MeetingProcessorTest, ARewriteAskedForDuringOneIsWrittenOnceThatEnds) {
    const auto gate = makeGate();
    // Each service made here gets a new generator, but all of them share the one gate. Once the
    // test opens it, the second rewrite passes without being held.
    processor = std::make_unique<MeetingProcessor>(
        *store, *search, *models,
        [gate] {
            InsightsService service;
            service.remote = std::make_shared<const NamesAsSummary>(gate);
            return service;
        },
        library);
    const Meeting meeting = addMeeting(tone(2));
    // The transcript and its speakers are stored directly, so this test needs neither models nor
    // recognition.
    store->saveTranscript(meeting.id, {{0, 1, "A", "We ship on Friday.", {}}, {1, 2, "B", "Agreed.", {}}},
                          {{meeting.id, "A", "Speaker A", false, false, 0, {}},
                           {meeting.id, "B", "Speaker B", false, false, 1, {}}});
    // A rewrite is refused for a meeting that isn't ready, so this has to come before
    // regenerateInsights.
    store->updateStatus(meeting.id, Status::ready, 1.0, std::nullopt);

    store->renameSpeaker(meeting.id, "A", "Ada Lovelace");
    processor->regenerateInsights(meeting.id);
    // Once the gate is reached the first rewrite has its transcript, in which B is still "Speaker
    // B". It would give "Ada Lovelace;Speaker B;", so the text awaited below needs a second
    // writing.
    ASSERT_TRUE(reached(gate));
    store->renameSpeaker(meeting.id, "B", "Grace Hopper");
    processor->regenerateInsights(meeting.id);
    gate->open();
    // The summary of the first rewrite may be stored for a while, so the test waits for the final
    // text and doesn't compare the first one it finds.
    ASSERT_TRUE(settle([&] { return stored(meeting.id).summary == "Ada Lovelace;Grace Hopper;"; }))
        << stored(meeting.id).summary.value_or("");
    // The summary is stored before the status returns to ready, which therefore needs a wait of
    // its own.
    ASSERT_TRUE(settle([&] { return stored(meeting.id).status == Status::ready; }));
    EXPECT_EQ(statusesOf(meeting.id).back(), Status::ready);
}

// A speaker named just as a summary is stored, before its meeting is back at ready: the summary is
// written once more with the new name, whether it was the meeting's first or a rewrite of a ready one.
TEST_F(MeetingProcessorTest, ARenameAsTheSummaryIsStoredIsWrittenToo) {
    struct Case {
        const char* name;
        bool firstSummary;
        std::string renamedKey;
        std::string expected;
    };
    // The first case runs the whole pipeline on the scripted voices, whose speakers are Speaker 1
    // to Speaker 3, and renames S2. The second starts from a transcript stored by hand with the
    // keys A and B, where A is already renamed, and renames B.
    const Case cases[] = {
        {"the first summary", true, "S2", "Speaker 1;Grace Hopper;Speaker 3;"},
        {"a rewrite", false, "B", "Ada Lovelace;Grace Hopper;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = makeGate();
        // No generator is to be held in this test, so the gate is open from the start.
        gate->open();
        processor = std::make_unique<MeetingProcessor>(
            *store, *search, *models,
            [gate] {
                InsightsService service;
                service.remote = std::make_shared<const NamesAsSummary>(gate);
                return service;
            },
            library);
        const Meeting meeting = addMeeting(tone(9.5));
        if (!c.firstSummary) {
            store->saveTranscript(meeting.id, {{0, 1, "A", "We ship on Friday.", {}}, {1, 2, "B", "Agreed.", {}}},
                                  {{meeting.id, "A", "Speaker A", false, false, 0, {}},
                                   {meeting.id, "B", "Speaker B", false, false, 1, {}}});
            store->updateStatus(meeting.id, Status::ready, 1.0, std::nullopt);
            store->renameSpeaker(meeting.id, "A", "Ada Lovelace");
        }
        // The rename comes once the first summary is stored, on the GUI thread, before anything else
        // the processor does there.
        std::atomic<bool> renamed = false;
        // The flag is exchanged last in the condition, so it is used up only by a change of this
        // meeting that finds a summary. The rename changes the store as well, and without the flag
        // it would post itself again. It is atomic because changes may be reported from the
        // worker.
        const Uuid observer = store->addObserver([&](const MeetingStore::Change& change) {
            if (change.meetingID() != meeting.id || !store->meeting(meeting.id)->summary || renamed.exchange(true))
                return;
            // Posting the rename also keeps it from changing the store in the middle of the
            // store's own notification.
            QMetaObject::invokeMethod(
                processor.get(),
                [&] {
                    store->renameSpeaker(meeting.id, c.renamedKey, "Grace Hopper");
                    processor->regenerateInsights(meeting.id);
                },
                Qt::QueuedConnection);
        });
        if (c.firstSummary)
            processor->enqueue(meeting.id);
        else
            processor->regenerateInsights(meeting.id);
        ASSERT_TRUE(settle([&] { return stored(meeting.id).summary == c.expected; }))
            << stored(meeting.id).summary.value_or("");
        ASSERT_TRUE(processAll());
        ASSERT_TRUE(settle([&] { return stored(meeting.id).status == Status::ready; }));
        // The observer refers to variables of this round, so it has to be removed before they go
        // out of scope.
        store->removeObserver(observer);
    }
}

// Another model chosen while a meeting is under way: the meeting waits for it and goes through
// transcription and diarization again with it, whether the switch came as its audio was decoded
// or while it was transcribed.
TEST_F(MeetingProcessorTest, ModelSwitchMidMeetingWaitsForTheNewModelAndProcessesItWhole) {
    testing::hostFixtureModels(hub, "openai/whisper-large-v3-turbo");
    const auto accurateFolder = temporary.path() / "Models" / "models" / "openai" / "whisper-large-v3-turbo" /
                                std::string(modelVariant(SpeechModelChoice::accurate));
    struct Case {
        const char* name;
        bool duringTranscription;
        std::vector<Status> statuses;
        std::size_t transcriptions;
    };
    // A switch during decoding is noticed before the recognizer is called, so the meeting is
    // transcribed once. A switch during transcription finds a recognition already under way: its
    // result is given up and the new model does the work again, which makes two. The statuses are
    // the same in both cases.
    const std::vector<Case> cases = {
        {"while the audio is decoded",
         false,
         {Status::queued, Status::transcribing, Status::waitingForModels, Status::transcribing,
          Status::identifyingSpeakers, Status::indexing, Status::summarizing, Status::ready},
         1},
        {"during transcription",
         true,
         {Status::queued, Status::transcribing, Status::waitingForModels, Status::transcribing,
          Status::identifyingSpeakers, Status::indexing, Status::summarizing, Status::ready},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended on the accurate model, so the choice is set back before anything
        // is started again.
        settings->setSpeechModel(SpeechModelChoice::compact);
        startScripted();
        // Prepared models keep the first wait out of the statuses, so the one waitingForModels in
        // each list is due to the switch.
        ASSERT_TRUE(prepareModels());
        // The script is shared by the rounds, and counts of the last one would add to this one's.
        script->transcribedSampleCounts.clear();
        const Meeting meeting = addMeeting(tone(9.5));
        // The new model's load waits here, so the meeting in hand is seen to wait for it.
        const auto newModelLoads = makeGate();
        script->loadGate = newModelLoads;
        const auto switchModel = [&] { models->setModelChoice(SpeechModelChoice::accurate); };

        // Decoding starts right after "transcribing" is written, on the worker, while the switch
        // runs here.
        bool switched = false;
        const Uuid observer = store->addObserver([&](const MeetingStore::Change& change) {
            // Only the first "transcribing" triggers the switch: that status is written again once
            // the new model is loaded.
            if (c.duringTranscription || switched || change.meetingID() != meeting.id) return;
            if (store->meeting(meeting.id)->status != Status::transcribing) return;
            switched = true;
            switchModel();
        });
        const auto transcription = makeGate();
        if (c.duringTranscription) script->transcriptionGate = transcription;
        processor->enqueue(meeting.id);
        if (c.duringTranscription) {
            // The switch waits until the recognizer is at work, and the gate opens only after it,
            // so the running transcription surely ends with another model chosen.
            ASSERT_TRUE(reached(transcription));
            switchModel();
            transcription->open();
        }

        // Ready and failed end the wait too. If the switch goes unnoticed, the comparisons below
        // then show what happened, where otherwise the wait would run out.
        ASSERT_TRUE(settle([&] {
            const Status status = stored(meeting.id).status;
            return status == Status::waitingForModels || status == Status::ready || status == Status::failed;
        }));
        // The new model can't load until this opens, so waiting for the whole processing before it
        // would never succeed.
        newModelLoads->open();
        ASSERT_TRUE(processAll());
        store->removeObserver(observer);
        script->transcriptionGate = nullptr;

        const Meeting done = stored(meeting.id);
        EXPECT_EQ(done.status, Status::ready);
        EXPECT_EQ(done.errorMessage, std::nullopt);
        EXPECT_EQ(statusesOf(meeting.id), c.statuses);
        EXPECT_EQ(script->transcribedSampleCounts.size(), c.transcriptions);
        // The last folder loaded is the accurate model's, so the transcript that was kept came
        // after the switch.
        EXPECT_EQ(script->loadedFolders.back(), accurateFolder);
        const auto speakers = store->speakers(meeting.id);
        ASSERT_EQ(speakers.size(), 3u);
        EXPECT_EQ(speakers[0].embedding, (std::vector<float>{1, 0}));
    }
}

// Transcribed again, the speakers are numbered by who speaks first in the new transcript: the names the
// user gave go with the voices, and stay with their keys only where a voice is unknown.
TEST_F(MeetingProcessorTest, TranscribingAgainKeepsTheUserNamesWithTheirVoices) {
    const Meeting meeting = addMeeting(tone(9.5));
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());
    ASSERT_EQ(store->speakers(meeting.id).size(), 3u);
    store->renameSpeaker(meeting.id, "S1", "Ada Lovelace");  // voice {1, 0}
    store->renameSpeaker(meeting.id, "S3", "Carl Gauss");    // no voice

    // Now the voice {0, 1} speaks first.
    script->diarization.centroids = {{4, {0, 1}}, {7, {1, 0}}};
    // Diarizer number 4 still speaks first and becomes S1, but its voice is now the one that was
    // S2's. Ada's voice {1, 0} belongs to number 7 and so to S2.
    processor->enqueue(meeting.id);
    ASSERT_TRUE(processAll());
    const auto speakers = store->speakers(meeting.id);
    ASSERT_EQ(speakers.size(), 3u);
    const auto named = [](const Speaker& speaker) { return std::make_pair(speaker.name, speaker.isUserNamed); };
    // S1 is back to its default name: its voice is known and isn't Ada's, so the old key no longer
    // counts. S3 has no voice in either transcript, so Carl's name stays with the key. The user's
    // mark has to move along with the name.
    EXPECT_EQ(named(speakers[0]), std::make_pair(std::string("Speaker 1"), false));
    EXPECT_EQ(named(speakers[1]), std::make_pair(std::string("Ada Lovelace"), true));
    EXPECT_EQ(speakers[1].embedding, (std::vector<float>{1, 0}));
    EXPECT_EQ(named(speakers[2]), std::make_pair(std::string("Carl Gauss"), true));
}

// Where voices are known on both sides a name goes by voice or not at all; where one side has none, by key.
TEST(MeetingProcessorSpeakers, UserNamesGoByVoiceAndByKeyWhereAVoiceIsUnknown) {
    const Uuid meetingID = Uuid::random();
    using Voice = std::optional<std::vector<float>>;
    struct Case {
        const char* name;
        Voice storedS1;                             // the stored S1, named "Ada" by the user
        std::map<int, std::vector<float>> centroids;  // of the new S1 (5) and S2 (6)
        std::vector<std::string> names;             // of the new S1 and S2
    };
    // In the third case both new voices stand at right angles to Ada's {1, 0}, so her name is
    // dropped although the key S1 is still there. In the fourth her stored voice is missing, and
    // S1 keeps the name by key even though S2 now has {1, 0}. In the last two the new S1 has no
    // centroid, so the key decides again.
    const Case cases[] = {
        {"Ada's voice speaks second now", Voice({1, 0}), {{5, {0, 1}}, {6, {1, 0}}}, {"Speaker 1", "Ada"}},
        {"Ada's voice speaks first again", Voice({1, 0}), {{5, {1, 0}}, {6, {0, 1}}}, {"Ada", "Speaker 2"}},
        {"Ada's voice is not heard now", Voice({1, 0}), {{5, {0, 1}}, {6, {0, -1}}}, {"Speaker 1", "Speaker 2"}},
        {"Ada's voice was unknown", std::nullopt, {{5, {0, 1}}, {6, {1, 0}}}, {"Ada", "Speaker 2"}},
        {"the new S1's voice is unknown", Voice({1, 0}), {{6, {0, 1}}}, {"Ada", "Speaker 2"}},
        {"no voice is known now", Voice({1, 0}), {}, {"Ada", "Speaker 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored S2 has a default name and the voice {0, 1}. When that voice becomes S1 in the
        // first case, S1 is called "Speaker 1" and not "Speaker 2": a name the user didn't give
        // doesn't travel with its voice.
        const std::vector<Speaker> stored = {{meetingID, "S1", "Ada", true, false, 0, c.storedS1},
                                             {meetingID, "S2", "Speaker 2", false, false, 1, std::vector<float>{0, 1}}};
        // The empty list before the stored speakers is that of remembered voices, so no name can
        // come from other meetings here.
        const auto speakers = MeetingProcessor::resolveSpeakers(
            meetingID, {testing::makeDraft("a", "S1"), testing::makeDraft("b", "S2")}, {{5, "S1"}, {6, "S2"}},
            c.centroids, {}, stored);
        ASSERT_EQ(speakers.size(), 2u);
        for (std::size_t index = 0; index < 2; ++index) {
            EXPECT_EQ(speakers[index].name, c.names[index]) << index;
            EXPECT_EQ(speakers[index].isUserNamed, c.names[index] == "Ada") << index;
        }
    }
}

TEST(MeetingProcessorSpeakers, KeysInOrderWithCentroidsAndRememberedNames) {
    const Uuid meetingID = Uuid::random();
    // Speakers are listed by their first segment, here S2, S1, S3 and S4, and the second S2 adds
    // none. A default name takes its number from the key and not from the place in the list, so
    // the first speaker is "Speaker 2".
    const std::vector<SegmentDraft> drafts = {testing::makeDraft("a", "S2"), testing::makeDraft("b", "S1"),
                                              testing::makeDraft("c", "S2"), testing::makeDraft("d", "S3"),
                                              testing::makeDraft("e", "S4")};
    const TranscriptParser::KeyMap keyMap = {{5, "S2"}, {6, "S1"}, {7, "S3"}};             // S4 has no number
    const std::map<int, std::vector<float>> centroids = {{5, {1, 0, 0}}, {6, {0, 1, 0}}};  // 7 has none
    // Ada named in two meetings with S1's voice.
    const std::vector<VoiceSample> remembered = {{"Ada", Uuid::random(), {0, 1, 0}},
                                                 {"Ada", Uuid::random(), {0, 1, 0}}};

    // No stored speakers are given, as for a meeting transcribed for the first time, so names can
    // come only from the remembered voices or from the keys.
    const auto speakers = MeetingProcessor::resolveSpeakers(meetingID, drafts, keyMap, centroids, remembered);

    // S1 has number 6 and its centroid {0, 1, 0}, which equals Ada's remembered voice. A name
    // found that way sets the second flag, not the one for names the user gave in this meeting. S3
    // has a number without a centroid and S4 has no number at all, and both are still listed,
    // without a voice.
    const std::vector<Speaker> expected = {
        {meetingID, "S2", "Speaker 2", false, false, 0, std::vector<float>{1, 0, 0}},
        {meetingID, "S1", "Ada", false, true, 1, std::vector<float>{0, 1, 0}},
        {meetingID, "S3", "Speaker 3", false, false, 2, std::nullopt},
        {meetingID, "S4", "Speaker 4", false, false, 3, std::nullopt},
    };
    EXPECT_EQ(speakers, expected);
}

}  // namespace
}  // namespace quorvel
