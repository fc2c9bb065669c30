/*
 * Exercises a meeting store through its own calls: rows are written, read back and compared whole,
 * and the change posted by a write is caught by a recorder or an observer lambda. The fixture
 * gives its tests a fresh in-memory store, while the test with several writers opens a database
 * file in a temporary folder. Where a test needs setup writes, the recorder is attached after
 * them, so that it counts just the writes being checked. The later tests deal with observer
 * lifetime and threads: removal during a call, calls back into the store, and concurrent writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "StoreTestSupport.hpp"

namespace quorvel {

using testing::ChangeRecorder;
using testing::makeDraft;
using testing::makeMeeting;
using testing::makeSpeaker;
using Change = MeetingStore::Change;

namespace {

// The values differ from field to field, so a column that is dropped or swapped breaks the
// equality check. The fractions (.375, .125, .5, .25) are ones a double holds exactly, so
// comparing with == does not depend on rounding.
Meeting fullMeeting() {
    Meeting meeting = makeMeeting("Design review", Date(1'700'000'123.375));
    meeting.duration = 3600.5;
    meeting.source = MeetingSource::iphone;
    meeting.originalFileName = "Recording 12.m4a";
    meeting.status = ProcessingStatus::failed;
    meeting.progress = 0.25;
    meeting.errorMessage = "The audio could not be read.";
    meeting.summary = "We agreed.";
    meeting.keyPoints = {{"Budget is fine", 12.5}, {"Ship in May", 99}};
    meeting.topics = {"budget", "release"};
    meeting.insightsOrigin = InsightsOrigin::claude;
    meeting.insightsNote = "";
    meeting.language = "en";
    meeting.updatedAt = Date(1'700'000'999.125);
    return meeting;
}

}  // namespace

class MeetingStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so rows and observers do not carry
    // over from one test to the next.
    std::unique_ptr<MeetingStore> store = MeetingStore::inMemory();
};

TEST_F(MeetingStoreTest, AnInsertedMeetingReadsBackEqual) {
    const Meeting meeting = fullMeeting();
    store->insert(meeting);
    EXPECT_EQ(store->meeting(meeting.id), meeting);
    // An unknown id is an ordinary result, an empty optional, and not an error.
    EXPECT_EQ(store->meeting(Uuid::random()), std::nullopt);

    // The second round trip covers a meeting as the helper leaves it, without the values that
    // fullMeeting() sets.
    const Meeting plain = makeMeeting();
    store->insert(plain);
    EXPECT_EQ(store->meeting(plain.id), plain);
}

TEST(MeetingStoreInMemory, EachStoreIsItsOwnLibrary) {
    auto first = MeetingStore::inMemory();
    auto second = MeetingStore::inMemory();
    const Meeting meeting = makeMeeting();
    first->insert(meeting);
    EXPECT_TRUE(first->meeting(meeting.id));
    // The row goes into the first store alone. If in-memory stores shared one database, it would
    // show up here.
    EXPECT_FALSE(second->meeting(meeting.id));
    EXPECT_TRUE(second->allMeetings().empty());
}

TEST_F(MeetingStoreTest, UpdateRewritesEveryFieldButIdentityAndCreation) {
    const Meeting original = makeMeeting();
    store->insert(original);
    Meeting changed = fullMeeting();
    // The copy takes the stored row's id, so the update finds it, but brings its own createdAt of
    // 5 and updatedAt of 6. The store must ignore both: creation time stays as inserted, and the
    // update time comes from the clock.
    changed.id = original.id;
    changed.createdAt = Date(5);
    changed.updatedAt = Date(6);
    // The stamp cannot be predicted, so clock readings on either side of the call bound it. The
    // bounds are inclusive because the readings may be equal.
    const Date before = Date::now();
    store->update(changed);
    const Date after = Date::now();

    const Meeting stored = store->meeting(original.id).value();
    EXPECT_EQ(stored.createdAt, original.createdAt);
    EXPECT_GE(stored.updatedAt, before);
    EXPECT_LE(stored.updatedAt, after);
    // Just the two times that the store decides are copied in, so the comparison still holds the
    // remaining fields to what was passed.
    Meeting expected = changed;
    expected.createdAt = original.createdAt;
    expected.updatedAt = stored.updatedAt;
    EXPECT_EQ(stored, expected);
}

TEST_F(MeetingStoreTest, StatusDurationAndLanguageWritesTouchOnlyTheirColumns) {
    Meeting meeting = makeMeeting();
    store->insert(meeting);
    // Leaves an error message behind, so that the next status write, which passes no message, has
    // something to clear. The local copy never gets a message, and the whole comparison below
    // would catch a leftover.
    store->updateStatus(meeting.id, ProcessingStatus::failed, 0, "Decoding failed");
    EXPECT_EQ(store->meeting(meeting.id)->errorMessage, "Decoding failed");
    const Date before = Date::now();
    store->updateStatus(meeting.id, ProcessingStatus::transcribing, 0.5, std::nullopt);
    store->updateDurationAndLanguage(meeting.id, 61.5, "de");
    const Meeting stored = store->meeting(meeting.id).value();
    EXPECT_GE(stored.updatedAt, before);
    meeting.status = ProcessingStatus::transcribing;
    meeting.progress = 0.5;
    meeting.duration = 61.5;
    meeting.language = "de";
    meeting.updatedAt = stored.updatedAt;
    EXPECT_EQ(stored, meeting);

    // A missing language overwrites the "de" stored above; it does not mean "leave as is".
    store->updateDurationAndLanguage(meeting.id, 62, std::nullopt);
    EXPECT_EQ(store->meeting(meeting.id)->language, std::nullopt);
}

TEST_F(MeetingStoreTest, RenameStoresTheTrimmedTitleAndIgnoresBlankOnes) {
    const Meeting meeting = makeMeeting("Old");
    store->insert(meeting);
    ChangeRecorder recorder(*store);
    struct Case {
        std::string title;
        std::string stored;
        bool posts;
    };
    // The cases run in order on one row, so the stored title carries over: after the first gives
    // "Planning", the two blank titles must leave it there. The last case shows that trimming also
    // takes a no-break space and an em space, not just ASCII blanks.
    const std::vector<Case> cases = {
        {"  Planning \n", "Planning", true},
        {" \n\t ", "Planning", false},
        {"", "Planning", false},
        {"\u00A0Retro\u2003", "Retro", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        store->rename(meeting.id, c.title);
        EXPECT_EQ(store->meeting(meeting.id)->title, c.stored);
        // take() also empties the recorder, so each case sees its own changes. An ignored title
        // posts nothing, so observers are not woken for a row that stayed the same.
        EXPECT_EQ(recorder.take().size(), c.posts ? 1u : 0u);
    }
}

TEST_F(MeetingStoreTest, PendingMeetingsAreThoseInProgressOldestFirst) {
    const std::vector<ProcessingStatus> statuses = {
        ProcessingStatus::summarizing,  ProcessingStatus::ready,
        ProcessingStatus::queued,       ProcessingStatus::failed,
        ProcessingStatus::transcribing, ProcessingStatus::waitingForModels,
        ProcessingStatus::indexing,     ProcessingStatus::identifyingSpeakers};
    std::vector<std::pair<double, Uuid>> pending;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        Meeting meeting = makeMeeting();
        meeting.status = statuses[i];
        // Creation times fall as i rises, from 1000 for the first row to 993 for the eighth.
        // Insertion order is thus the reverse of oldest first, and a query without an ordering
        // would be caught.
        meeting.createdAt = Date(1000.0 - static_cast<double>(i));
        store->insert(meeting);
        // The time comes first in the pair, so sorting puts the oldest first. The times are all
        // distinct, so the ids never decide the order.
        if (isInProgress(statuses[i])) pending.emplace_back(meeting.createdAt.secondsSince1970(), meeting.id);
    }
    std::sort(pending.begin(), pending.end());
    std::vector<Uuid> expected;
    for (const auto& [created, id] : pending) expected.push_back(id);
    EXPECT_EQ(store->pendingMeetingIDs(), expected);
}

TEST_F(MeetingStoreTest, EachSuccessfulWritePostsExactlyItsChange) {
    const Meeting meeting = makeMeeting();
    const Uuid id = meeting.id;
    const Uuid unknown = Uuid::random();
    ChangeRecorder recorder(*store);
    struct Case {
        const char* name;
        std::function<void()> write;
        std::vector<Change> changes;
    };
    const MeetingInsights insights{
        "Sum", {}, {}, {{"Go", 1}}, {{"Do it", {}, {}, {}, {}, 1}}, InsightsOrigin::onDevice};
    // The order matters, because the cases share one store: the insert creates the row, the
    // transcript creates speaker S1 before it is renamed, and the deletes come last. A write that
    // matches no row, such as a status for an unknown id, still succeeds and posts. Insert, delete
    // and forgetting a voice post a library change, as they are not confined to the contents of
    // one meeting.
    const std::vector<Case> cases = {
        {"insert", [&] { store->insert(meeting); }, {Change::library()}},
        {"update", [&] { store->update(meeting); }, {Change::meeting(id)}},
        {"status", [&] { store->updateStatus(id, ProcessingStatus::ready, 1, std::nullopt); }, {Change::meeting(id)}},
        {"status of unknown",
         [&] { store->updateStatus(unknown, ProcessingStatus::ready, 1, std::nullopt); },
         {Change::meeting(unknown)}},
        {"duration", [&] { store->updateDurationAndLanguage(id, 5, "en"); }, {Change::meeting(id)}},
        {"rename", [&] { store->rename(id, "New"); }, {Change::meeting(id)}},
        {"transcript",
         [&] { store->saveTranscript(id, {makeDraft("hello")}, {makeSpeaker("S1", "Speaker 1")}); },
         {Change::meeting(id)}},
        {"rename speaker", [&] { store->renameSpeaker(id, "S1", "Ann"); }, {Change::meeting(id)}},
        {"recognized names",
         [&] {
             // S1 was named by the user in the case before, so its name is kept, yet the call
             // still posts its change.
             store->applyRecognizedNames(id, {{"S1", "Bob"}});
         },
         {Change::meeting(id)}},
        {"no recognized names", [&] { store->applyRecognizedNames(id, {}); }, {}},
        {"forget voice", [&] { store->forgetVoice("nobody"); }, {Change::library()}},
        {"insights", [&] { store->saveInsights(id, insights, std::nullopt); }, {Change::meeting(id)}},
        {"done", [&] { store->setActionItemDone(Uuid::random(), id, true); }, {Change::meeting(id)}},
        {"reminders", [&] { store->setReminderIDs({}, id); }, {Change::meeting(id)}},
        {"embeddings", [&] { store->saveEmbeddings({}); }, {}},
        {"metadata", [&] { store->setMetadataValue("embedder", "x"); }, {}},
        {"reads",
         [&] {
             // The results are dropped on purpose; what counts is that reading posts nothing.
             store->meeting(id);
             store->allMeetings();
             store->transcript(meeting);
             store->keywordSearch("hello", 5);
         },
         {}},
        {"delete", [&] { store->deleteMeeting(id); }, {Change::library()}},
        {"delete unknown", [&] { store->deleteMeeting(unknown); }, {Change::library()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        // Comparing the whole list rules out extra changes as well as missing ones. Checking right
        // after the write also requires that observers have been called by the time it returns.
        EXPECT_EQ(recorder.take(), c.changes);
    }
}

TEST_F(MeetingStoreTest, AFailedWritePostsNothing) {
    const Meeting meeting = makeMeeting();
    store->insert(meeting);
    ChangeRecorder recorder(*store);
    const Uuid missing = Uuid::random();
    const MeetingInsights insights{"Sum", {}, {}, {}, {{"Do it", {}, {}, {}, {}, 1}}, InsightsOrigin::onDevice};
    // Unlike a status update, saving a transcript or insights for an unknown meeting is an error.
    // The duplicate speaker case passes no segments, so the failure can come from the speakers
    // alone.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"duplicate insert", [&] { store->insert(meeting); }},
        {"transcript of a missing meeting", [&] { store->saveTranscript(missing, {makeDraft("hi")}, {}); }},
        {"insights of a missing meeting", [&] { store->saveInsights(missing, insights, std::nullopt); }},
        {"duplicate speaker keys",
         [&] {
             store->saveTranscript(meeting.id, {}, {makeSpeaker("S1", "A"), makeSpeaker("S1", "B")});
         }},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(write(), SQLiteError);
        EXPECT_TRUE(recorder.take().empty());
    }
    const auto error = testing::sqliteErrorOf([&] { store->insert(meeting); });
    // Calling rfind with position 0 and expecting 0 is a "starts with" test, so the rest of the
    // SQL statement may change freely.
    EXPECT_EQ(error.description().rfind("Database write failed (UNIQUE constraint failed: meetings.id): INSERT INTO "
                                        "meetings (",
                                        0),
              0u);
}

TEST_F(MeetingStoreTest, RemovedObserversHearNothingMore) {
    std::atomic<int> heard = 0;
    const Uuid token = store->addObserver([&](const Change&) { ++heard; });
    store->insert(makeMeeting());
    store->removeObserver(token);
    // Removing a token that was never handed out must have no effect.
    store->removeObserver(Uuid::random());
    store->insert(makeMeeting());
    EXPECT_EQ(heard, 1);
}

TEST_F(MeetingStoreTest, RemovingAnObserverWaitsForItsCallOnAnotherThread) {
    auto owned = std::make_unique<int>(0);
    std::promise<void> entered;
    // The promise can be set just once, so this observer relies on being called for a single
    // write.
    const Uuid token = store->addObserver([&entered, counter = owned.get()](const Change&) {
        entered.set_value();
        // Long enough that the remover gets there first unless it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++*counter;
    });
    std::thread writer([&] { store->insert(makeMeeting()); });
    // Removal must start while the observer is running. Without this wait it could win the race,
    // and the counter would stay 0.
    entered.get_future().wait();
    store->removeObserver(token);
    // The counter is a plain int written on another thread. Reading it here relies on
    // removeObserver() returning after the call has ended.
    EXPECT_EQ(*owned, 1);
    owned.reset();  // what the observer captured goes away, as with its owner
    // The insert may still be finishing after its observer returned, and destroying a thread that
    // has not been joined ends the process.
    writer.join();
}

TEST_F(MeetingStoreTest, AnObserverMayRemoveItselfFromInsideItsCall) {
    int heard = 0;
    Uuid token;
    // The token is captured by reference because it is known only once addObserver() returns; the
    // first write comes after that. Removal waits for a running call on another thread, but here
    // it must not wait, since it would be waiting for itself.
    token = store->addObserver([&](const Change&) {
        ++heard;
        store->removeObserver(token);
    });
    auto write = std::async(std::launch::async, [&] { store->insert(makeMeeting()); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    write.get();
    store->insert(makeMeeting());
    EXPECT_EQ(heard, 1);
}

TEST_F(MeetingStoreTest, ObserversMayCallBackIntoTheStore) {
    const Meeting meeting = makeMeeting("Before");
    std::vector<std::optional<std::string>> seenTitles;
    std::optional<Uuid> added;
    // The insert posts a library change, which has no meeting id and is skipped. Renaming to
    // "After" gives the first title and adds an observer; the rename from the other thread gives
    // the second and removes it again.
    store->addObserver([&](const Change& change) {
        if (!change.meetingID()) return;
        const auto stored = store->meeting(*change.meetingID());
        seenTitles.push_back(stored ? std::optional(stored->title) : std::nullopt);
        // Observers may be added and removed from inside a notification.
        if (!added)
            added = store->addObserver([](const Change&) {});
        else
            store->removeObserver(*added);
        // Another thread can write meanwhile: the store holds no lock while observers run.
        if (seenTitles.size() == 1) {
            // The size check above limits this to the first meeting change; otherwise each rename
            // would start another. The outer call waits here while the inner one runs, so they do
            // not touch seenTitles at the same time.
            auto write = std::async(std::launch::async, [&] { store->rename(meeting.id, "From another thread"); });
            ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            write.get();
        }
    });
    store->insert(meeting);
    store->rename(meeting.id, "After");
    ASSERT_EQ(seenTitles.size(), 2u);
    EXPECT_EQ(seenTitles[0], "After");
    EXPECT_EQ(seenTitles[1], "From another thread");
}

TEST(MeetingStoreThreads, SeveralWritersAtOnceLoseNothing) {
    testing::TemporaryFolder folder;
    MeetingStore store((folder.path() / "Library.sqlite").string());
    ChangeRecorder recorder(store);
    constexpr int threads = 6;
    constexpr int meetingsPerThread = 10;
    std::vector<std::thread> writers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < meetingsPerThread; ++i) {
                try {
                    const Meeting meeting = makeMeeting();
                    store.insert(meeting);
                    store.saveTranscript(meeting.id, {makeDraft("alpha beta"), makeDraft("gamma")},
                                         {makeSpeaker("S1", "Speaker 1")});
                    store.updateStatus(meeting.id, ProcessingStatus::ready, 1, std::nullopt);
                    store.saveInsights(
                        meeting.id,
                        MeetingInsights{"S", {}, {}, {{"D", 0}}, {{"A", {}, {}, {}, {}, 0}}, InsightsOrigin::onDevice},
                        std::nullopt);
                } catch (const SQLiteError&) {
                    // Failures are counted instead of thrown on, because an exception that leaves
                    // a thread's function ends the process.
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures, 0);
    const auto meetings = store.allMeetings();
    // Six threads with ten meetings each make 60 rows.
    ASSERT_EQ(meetings.size(), static_cast<std::size_t>(threads * meetingsPerThread));
    for (const Meeting& meeting : meetings) {
        EXPECT_EQ(meeting.status, ProcessingStatus::ready);
        EXPECT_EQ(store.segments(meeting.id).size(), 2u);
        EXPECT_EQ(store.actionItems(meeting.id).size(), 1u);
    }
    // One of the two segments in each meeting contains "alpha", so there is one hit per meeting,
    // 60 in all, well under the limit of 1000.
    EXPECT_EQ(store.keywordSearch("alpha", 1000).size(), meetings.size());
    // Each meeting takes four writes that post once: insert, transcript, status and insights. That
    // makes 240 changes.
    EXPECT_EQ(recorder.changes().size(), meetings.size() * 4);
}

}  // namespace quorvel
