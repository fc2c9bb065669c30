/*
 * Checks what a store keeps for a meeting beyond its own row: transcript segments, speakers with
 * their voice embeddings, and action item owners that follow speaker names. The tests write and
 * read through the store, and use raw SQL to set flags, to inspect stored values, or to add
 * triggers that make a write fail partway. Two flags on a speaker, named by the user and
 * recognized, run through many of them, since they decide whose name may be replaced and whose
 * voice counts as known. A write that fails must leave the tables as they were and post no change.
 */
#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace quorvel {

using testing::ChangeRecorder;
using testing::FileStoreTest;
using testing::makeDraft;
using testing::makeMeeting;
using testing::makeSpeaker;
using Change = MeetingStore::Change;

namespace {

// Keeps the order in which the store returned the speakers, so comparing the result checks their
// order too.
std::vector<std::string> names(const std::vector<Speaker>& speakers) {
    std::vector<std::string> result;
    for (const Speaker& speaker : speakers) result.push_back(speaker.name);
    return result;
}

}  // namespace

// Each test starts with two stored meetings. The second is there to reveal rows filed under, or
// read from, the wrong meeting.
class MeetingStoreTranscripts : public FileStoreTest {
protected:
    void SetUp() override {
        // The meeting rows have to exist first, because saving a transcript for an unknown meeting
        // throws.
        store->insert(meeting);
        store->insert(other);
    }

    // Writes the row directly, so that the owner's name and the speaker key can disagree, as with
    // "Someone else" under S1. An absent owner is stored as NULL, which differs from an empty one.
    void addItemOwnedBy(const std::optional<std::string>& owner, const std::string& key, const std::string& text) {
        raw().execute(
            "INSERT INTO action_items (id, meeting_id, text, owner, owner_speaker, origin) VALUES (?, ?, ?, ?, ?, "
            "'onDevice')",
            {Uuid::random(), meeting.id, text, owner, key});
    }
    std::vector<std::optional<std::string>> owners() {
        // Rows come back sorted by text, so callers pick texts that sort in the order they expect,
        // such as "a", "b", "c" or single digits.
        return raw().query("SELECT owner FROM action_items ORDER BY text", {},
                           [](const SQLRow& row) { return row.optionalString(0); });
    }

    const Meeting meeting = makeMeeting("Planning");
    const Meeting other = makeMeeting("Other");
};

TEST_F(MeetingStoreTranscripts, SavedSegmentsComeBackInOrderWithIncreasingIds) {
    // Lengths around the store's insert batches, so every id handed back must match its row.
    for (const std::size_t count : {1, 3, 63, 64, 65, 150}) {
        SCOPED_TRACE(count);
        std::vector<SegmentDraft> drafts;
        for (std::size_t i = 0; i < count; ++i) {
            // Neighbouring drafts differ in text, speaker and start time, so a row shifted by one
            // place is noticed.
            drafts.push_back(makeDraft("words of line " + std::to_string(i), i % 2 ? "S2" : "S1", 3.0 * i));
        }
        // Each round replaces the transcript of the round before, so a save that left old rows
        // behind would fail the comparison at the end of the round.
        const auto saved = store->saveTranscript(meeting.id, drafts, {});
        ASSERT_EQ(saved.size(), count);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            // The index is the position in this save and starts again at 0, whereas ids only have
            // to rise from one segment to the next.
            EXPECT_EQ(saved[i].index, static_cast<int>(i));
            EXPECT_EQ(saved[i].meetingID, meeting.id);
            EXPECT_EQ(saved[i].text, drafts[i].text);
            EXPECT_EQ(saved[i].speakerKey, drafts[i].speakerKey);
            EXPECT_EQ(saved[i].words, drafts[i].words);
            if (i > 0) {
                EXPECT_GT(saved[i].id, saved[i - 1].id);
            }
        }
        // The rows handed back must be the ones stored, ids included, since callers may use them
        // without reading again.
        EXPECT_EQ(store->segments(meeting.id), saved);
    }
    EXPECT_TRUE(store->segments(other.id).empty());
}

TEST_F(MeetingStoreTranscripts, SavingAgainReplacesSegmentsAndSpeakers) {
    const auto first = store->saveTranscript(meeting.id, {makeDraft("old budget talk")}, {makeSpeaker("S1", "Ann")});
    const auto second = store->saveTranscript(meeting.id, {makeDraft("new hiring talk"), makeDraft("more")},
                                              {makeSpeaker("S2", "Bob")});
    EXPECT_EQ(store->segments(meeting.id), second);
    // Ids are not reused after the old rows are gone. SQLite may hand out a plain rowid again once
    // the highest row is deleted, and something still holding the old id would then point at a
    // different segment.
    EXPECT_GT(second[0].id, first[0].id);
    // The search index has to follow the replacement: words of the old transcript are no longer
    // found, and those of the new one are.
    EXPECT_TRUE(store->keywordSearch("budget", 10).empty());
    EXPECT_EQ(store->keywordSearch("hiring", 10).size(), 1u);
    EXPECT_EQ(names(store->speakers(meeting.id)), std::vector<std::string>{"Bob"});

    ChangeRecorder recorder(*store);
    // Saving nothing is still a replacement: it clears both segments and speakers and posts one
    // change.
    EXPECT_TRUE(store->saveTranscript(meeting.id, {}, {}).empty());
    EXPECT_TRUE(store->segments(meeting.id).empty());
    EXPECT_TRUE(store->speakers(meeting.id).empty());
    EXPECT_EQ(recorder.changes(), std::vector{Change::meeting(meeting.id)});
}

TEST_F(MeetingStoreTranscripts, SpeakersAreStoredUnderTheMeetingGivenAndOrderedByColourThenKey) {
    // This speaker claims to belong to the other meeting, but the meeting passed to the save
    // decides where it is stored.
    Speaker foreign = makeSpeaker("S2", "Bob", 1, std::vector<float>{0.5f, -1});
    foreign.meetingID = other.id;
    store->saveTranscript(meeting.id, {},
                          {foreign, makeSpeaker("S1", "Ann", 0, std::vector<float>{}), makeSpeaker("S3", "Cy", 0),
                           makeSpeaker("S10", "Dee", 1)});
    const auto speakers = store->speakers(meeting.id);
    EXPECT_EQ(names(speakers), (std::vector<std::string>{"Ann", "Cy", "Dee", "Bob"}));  // S10 sorts before S2
    EXPECT_TRUE(store->speakers(other.id).empty());
    for (const Speaker& speaker : speakers) EXPECT_EQ(speaker.meetingID, meeting.id);
    // An empty embedding reads back as none. The raw queries below are needed to show that it is
    // kept as a zero-length value, while a speaker without an embedding gets NULL.
    EXPECT_EQ(speakers[0].embedding, std::nullopt);
    EXPECT_EQ(speakers[3].embedding, (std::vector<float>{0.5f, -1}));
    EXPECT_EQ(raw().scalarInt("SELECT length(embedding) FROM speakers WHERE key = 'S1'"), 0);
    EXPECT_EQ(raw().scalarInt("SELECT embedding IS NULL FROM speakers WHERE key = 'S3'"), 1);
}

TEST_F(MeetingStoreTranscripts, AFailingSaveKeepsTheEarlierTranscript) {
    const auto first = store->saveTranscript(meeting.id, {makeDraft("keep me")}, {makeSpeaker("S1", "Ann")});
    // The trigger lets "Bo" through and refuses "boom", so without a transaction the save could
    // leave the old transcript gone and half of the new one in place.
    raw().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON speakers WHEN new.name = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    ChangeRecorder recorder(*store);
    const auto error = testing::sqliteErrorOf([&] {
        store->saveTranscript(meeting.id, {makeDraft("new")}, {makeSpeaker("S1", "Bo"), makeSpeaker("S2", "boom")});
    });
    // message() holds just the text raised in SQLite, without the statement that failed.
    EXPECT_EQ(error.message(), "refused");
    EXPECT_EQ(store->segments(meeting.id), first);
    EXPECT_EQ(names(store->speakers(meeting.id)), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(recorder.changes().empty());
    EXPECT_THROW(store->saveTranscript(Uuid::random(), {makeDraft("orphan")}, {}), SQLiteError);
}

TEST_F(MeetingStoreTranscripts, RenamingASpeakerNamesItAndItsActionItems) {
    store->saveTranscript(meeting.id, {}, {makeSpeaker("S1", "Speaker 1"), makeSpeaker("S2", "Speaker 2")});
    // Both speakers start out recognized, so the test can see the rename clear the flag on S1 and
    // leave it on S2.
    raw().execute("UPDATE speakers SET recognized = 1");
    addItemOwnedBy("Speaker 1", "S1", "a");
    // The item belongs to S1 by key although its owner text is another name. A rename goes by the
    // key, so this item becomes "Ann" too.
    addItemOwnedBy("Someone else", "S1", "b");
    addItemOwnedBy("Speaker 2", "S2", "c");
    ChangeRecorder recorder(*store);

    // A name of blanks is ignored without a change, and "  Ann " below is stored trimmed.
    store->renameSpeaker(meeting.id, "S1", "   ");
    EXPECT_TRUE(recorder.take().empty());
    store->renameSpeaker(meeting.id, "S1", "  Ann ");
    EXPECT_EQ(recorder.take(), std::vector{Change::meeting(meeting.id)});
    const auto speakers = store->speakers(meeting.id);
    EXPECT_EQ(speakers[0].name, "Ann");
    EXPECT_TRUE(speakers[0].isUserNamed);
    EXPECT_FALSE(speakers[0].isRecognized);
    EXPECT_TRUE(speakers[1].isRecognized);
    EXPECT_EQ(owners(), (std::vector<std::optional<std::string>>{"Ann", "Ann", "Speaker 2"}));

    // No speaker has this key, yet the call succeeds and posts: a change says that a write went
    // through, not that a row was altered.
    store->renameSpeaker(meeting.id, "S9", "Nobody");
    EXPECT_EQ(recorder.take(), std::vector{Change::meeting(meeting.id)});
}

// The speaker and its action items are named in one step: one that fails leaves both as they were.
TEST_F(MeetingStoreTranscripts, AFailingRenameChangesNothing) {
    store->saveTranscript(meeting.id, {}, {makeSpeaker("S1", "Speaker 1")});
    addItemOwnedBy("Speaker 1", "S1", "a");
    // The trigger refuses the action item update, so the speaker's new name and its user-named
    // flag must be undone with it, whichever table is written first.
    raw().execute("CREATE TRIGGER refuse BEFORE UPDATE ON action_items BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ChangeRecorder recorder(*store);
    EXPECT_THROW(store->renameSpeaker(meeting.id, "S1", "Ann"), SQLiteError);
    EXPECT_EQ(names(store->speakers(meeting.id)), std::vector<std::string>{"Speaker 1"});
    EXPECT_FALSE(store->speakers(meeting.id)[0].isUserNamed);
    EXPECT_EQ(owners(), (std::vector<std::optional<std::string>>{"Speaker 1"}));
    EXPECT_TRUE(recorder.changes().empty());
}

TEST_F(MeetingStoreTranscripts, RecognizedNamesSpareUserNamedSpeakersAndChosenOwners) {
    store->saveTranscript(meeting.id, {},
                          {makeSpeaker("S1", "Speaker 1"), makeSpeaker("S2", "Carol"), makeSpeaker("S3", "Old guess")});
    // S2 now counts as named by the user and must stay "Carol" although "Dana" is offered. S3, set
    // below, holds an earlier recognition, which a newer one may replace.
    raw().execute("UPDATE speakers SET user_named = 1 WHERE key = 'S2'");
    raw().execute("UPDATE speakers SET recognized = 1 WHERE key = 'S3'");
    // Each pair is the owner before and after S2 is recognized as "Dana". A missing owner or the
    // placeholder "Speaker 2", in upper or lower case, is replaced. Another name, an empty text
    // and a bare "Speaker" without a number stay as they are.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> ownerCases = {
        {std::nullopt, "Dana"}, {"Speaker 2", "Dana"}, {"speaker 2", "Dana"}, {"Ann", "Ann"}, {"", ""},
        {"Speaker", "Speaker"}};
    // The texts "0" to "5" make owners() return the rows in the order of the cases.
    for (std::size_t i = 0; i < ownerCases.size(); ++i) addItemOwnedBy(ownerCases[i].first, "S2", std::to_string(i));
    ChangeRecorder recorder(*store);

    store->applyRecognizedNames(meeting.id, {});
    EXPECT_TRUE(recorder.take().empty());
    store->applyRecognizedNames(meeting.id, {{"S1", "Eve"}, {"S2", "Dana"}, {"S3", "Finn"}});
    EXPECT_EQ(recorder.take(), std::vector{Change::meeting(meeting.id)});

    const auto speakers = store->speakers(meeting.id);
    EXPECT_EQ(names(speakers), (std::vector<std::string>{"Eve", "Carol", "Finn"}));
    EXPECT_TRUE(speakers[0].isRecognized);
    EXPECT_FALSE(speakers[1].isRecognized);
    EXPECT_TRUE(speakers[1].isUserNamed);
    std::vector<std::optional<std::string>> expected;
    for (const auto& [before, after] : ownerCases) expected.push_back(after);
    EXPECT_EQ(owners(), expected);
}

TEST_F(MeetingStoreTranscripts, AFailingRecognitionChangesNothing) {
    store->saveTranscript(meeting.id, {}, {makeSpeaker("S1", "Speaker 1"), makeSpeaker("S2", "Speaker 2")});
    // One of the two names is accepted and the other refused, so S1 would be left as "Eve" if the
    // names were not applied in one transaction.
    raw().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON speakers WHEN new.name = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    ChangeRecorder recorder(*store);
    EXPECT_THROW(store->applyRecognizedNames(meeting.id, {{"S1", "Eve"}, {"S2", "boom"}}), SQLiteError);
    EXPECT_EQ(names(store->speakers(meeting.id)), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
    EXPECT_TRUE(recorder.changes().empty());
}

TEST_F(MeetingStoreTranscripts, VoiceSamplesAndCandidatesFollowTheNamingFlags) {
    const std::vector<float> voice = {0.25f, 0.5f};
    // Just three of the six speakers get a usable voice: S1 and S2 here, and S1 in the other
    // meeting. The rest have no embedding or an empty one, so they must appear in neither list,
    // whether named or not.
    store->saveTranscript(meeting.id, {},
                          {makeSpeaker("S1", "Ann", 0, voice), makeSpeaker("S2", "Speaker 2", 1, voice),
                           makeSpeaker("S3", "Speaker 3", 2), makeSpeaker("S4", "Empty", 3, std::vector<float>{})});
    store->saveTranscript(other.id, {}, {makeSpeaker("S1", "ann", 0, voice), makeSpeaker("S2", "Bob", 1)});
    // Renaming to the same name is not idle: it sets the user-named flag, which turns a voice into
    // a named sample.
    store->renameSpeaker(meeting.id, "S1", "Ann");
    store->renameSpeaker(other.id, "S1", "ann");
    store->renameSpeaker(other.id, "S2", "Bob");
    store->renameSpeaker(meeting.id, "S4", "Empty");

    auto samples = store->namedVoiceSamples();
    // Sorted because the order of the samples is not part of what is checked. Upper case sorts
    // first in a byte comparison, so "Ann" comes before "ann".
    std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(samples, (std::vector<VoiceSample>{{"Ann", meeting.id, voice}, {"ann", other.id, voice}}));
    EXPECT_EQ(store->unnamedSpeakerEmbeddings(),
              (std::vector<MeetingStore::UnnamedSpeakerEmbedding>{{meeting.id, "S2", voice}}));

    ChangeRecorder recorder(*store);
    // Matching ignores case, so this reaches "Ann" in one meeting and "ann" in the other. Names
    // and embeddings stay and just the flag is cleared, which is why the unnamed list grows from
    // one to three.
    store->forgetVoice("ann");
    EXPECT_EQ(recorder.take(), std::vector{Change::library()});
    EXPECT_TRUE(store->namedVoiceSamples().empty());
    EXPECT_EQ(store->unnamedSpeakerEmbeddings().size(), 3u);
    EXPECT_EQ(names(store->speakers(other.id)), (std::vector<std::string>{"ann", "Bob"}));
    EXPECT_TRUE(store->speakers(other.id)[1].isUserNamed);

    // The change is posted even when no speaker has the name.
    store->forgetVoice("nobody at all");
    EXPECT_EQ(recorder.take(), std::vector{Change::library()});
}

TEST_F(MeetingStoreTranscripts, ForgettingAVoiceFoldsNamesBeyondASCII) {
    const std::vector<std::string> stored = {"Élodie", "ÉLODIE", " élodie\n", "Elodie", "Ann"};
    std::vector<Speaker> speakers;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        speakers.push_back(makeSpeaker("S" + std::to_string(i), stored[i], static_cast<int>(i)));
        // The flag is set here and not through renameSpeaker(), which would trim the name with
        // blanks around it and spoil that case.
        speakers.back().isUserNamed = true;
    }
    store->saveTranscript(meeting.id, {}, speakers);
    store->forgetVoice("Élodie");
    std::vector<std::pair<std::string, bool>> flags;
    for (const Speaker& speaker : store->speakers(meeting.id)) flags.emplace_back(speaker.name, speaker.isUserNamed);
    // Case and surrounding blanks are ignored, but accents count: "Elodie" is a different name and
    // keeps its flag. SQLite's built-in case folding covers ASCII alone and would miss "ÉLODIE".
    EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{
                         {"Élodie", false}, {"ÉLODIE", false}, {" élodie\n", false}, {"Elodie", true}, {"Ann", true}}));
}

TEST_F(MeetingStoreTranscripts, ForgettingAVoiceTakesTheDottedAndDotlessIsAsOneLetter) {
    const std::vector<std::string> stored = {"Işık", "IŞIK", "ışık", "İşık", "Ilker"};
    std::vector<Speaker> speakers;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        speakers.push_back(makeSpeaker("S" + std::to_string(i), stored[i], static_cast<int>(i)));
        speakers.back().isUserNamed = true;
    }
    store->saveTranscript(meeting.id, {}, speakers);
    store->forgetVoice("IŞIK");
    std::vector<std::pair<std::string, bool>> flags;
    for (const Speaker& speaker : store->speakers(meeting.id)) flags.emplace_back(speaker.name, speaker.isUserNamed);
    EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{
                         {"Işık", false}, {"IŞIK", false}, {"ışık", false}, {"İşık", false}, {"Ilker", true}}));
}

TEST_F(MeetingStoreTranscripts, TheTranscriptNamesEveryLine) {
    // The copy differs from the stored row in title and duration, which shows that the transcript
    // takes them from the meeting passed in and does not load it again.
    Meeting passed = meeting;
    passed.title = "Not read again";
    passed.duration = 42;
    // S2 speaks but has no speaker row, while S3 has a row with an empty name. The two must be
    // told apart below.
    store->saveTranscript(meeting.id,
                          {makeDraft("hello", "S1", 0), makeDraft("hi", "S2", 2), makeDraft("hey", "S3", 4)},
                          {makeSpeaker("S1", "Ann"), makeSpeaker("S3", "")});
    const MeetingTranscript transcript = store->transcript(passed);
    EXPECT_EQ(transcript.title, "Not read again");
    EXPECT_EQ(transcript.date, meeting.date);
    EXPECT_EQ(transcript.duration, 42);
    // Building the same draft again supplies the expected start, end and words, so the helper's
    // defaults are not repeated here.
    const SegmentDraft first = makeDraft("hello", "S1", 0);
    ASSERT_EQ(transcript.lines.size(), 3u);
    EXPECT_EQ(transcript.lines[0], (TranscriptLine{first.start, first.end, "S1", "Ann", "hello", first.words}));
    // A line whose speaker has no row falls back to "Speaker 2", whereas a stored empty name is
    // kept as it is.
    EXPECT_EQ(transcript.lines[1].speakerName, "Speaker 2");
    EXPECT_EQ(transcript.lines[2].speakerName, "");
}

}  // namespace quorvel
