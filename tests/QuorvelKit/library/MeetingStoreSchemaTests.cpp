/*
 * Tests what a meeting library looks like on disk: the tables, indexes and triggers made on
 * opening, the migration from older versions, and how foreign or damaged files are read. Many
 * tests use two connections to one file: the store under test writes or migrates, while a raw
 * connection looks at the result or brings the file into a state the store would not write. Where
 * a test rewinds the version, it closes the store first and opens a new one afterwards, because
 * migration happens on opening. The JSON tests need no file, and the fallback tests start from
 * hand-made tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>
#include <set>

#include "QuorvelKit/library/VectorCoding.hpp"
#include "StoreTestSupport.hpp"

namespace quorvel {

using testing::FileStoreTest;
using testing::makeDraft;
using testing::makeMeeting;
using testing::makeSpeaker;

namespace {

// Leaves out SQLite's own objects, such as its automatic indexes, whose names begin with sqlite_
// and are not part of the definitions under test. Returning a set keeps the comparisons
// independent of the order of creation.
std::set<std::string> schemaObjects(SQLiteDatabase& database, const std::string& type) {
    const auto names = database.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                                      {type}, [](const SQLRow& row) { return row.string(0); });
    return {names.begin(), names.end()};
}

// Asks the index directly, without the store's keywordSearch, so a test sees the tokens that are
// really there. The query is an FTS5 expression, so a phrase needs its own double quotes. The
// rowids are segment ids.
std::vector<std::int64_t> matches(SQLiteDatabase& database, const std::string& query) {
    return database.query("SELECT rowid FROM segments_fts WHERE segments_fts MATCH ? ORDER BY rowid", {query},
                          [](const SQLRow& row) { return row.int64(0); });
}

// The table name is joined into the text because SQLite binds values, not identifiers, so pass
// fixed names. COUNT(*) gives a row even for an empty table, so value() has something to return.
std::int64_t rowCount(SQLiteDatabase& database, const std::string& table) {
    return database.scalarInt("SELECT COUNT(*) FROM " + table).value();
}

}  // namespace

using MeetingStoreSchema = FileStoreTest;

// The sets are compared whole, so an object added to or dropped from the schema must be changed
// here as well.
TEST_F(MeetingStoreSchema, ANewFileGetsEveryObjectAndVersionThree) {
    EXPECT_EQ(raw().scalarInt("PRAGMA user_version"), 3);
    // The names that start with segments_fts_ are tables FTS5 makes for itself. There is no
    // segments_fts_content among them, because the index keeps no copy of the texts. That is why a
    // stale entry can only be removed by giving FTS5 the old text again.
    const std::set<std::string> tables = {
        "meetings",           "segments",     "speakers",          "action_items",     "decisions",
        "metadata",           "segments_fts", "segments_fts_data", "segments_fts_idx", "segments_fts_docsize",
        "segments_fts_config", "vector_versions"};
    EXPECT_EQ(schemaObjects(raw(), "table"), tables);
    EXPECT_EQ(schemaObjects(raw(), "index"),
              (std::set<std::string>{"meetings_date", "segments_meeting", "action_items_meeting", "decisions_meeting",
                                     "segments_unembedded"}));
    EXPECT_EQ(schemaObjects(raw(), "trigger"),
              (std::set<std::string>{"segments_ai", "segments_ad", "segments_au", "segments_vectors_ai",
                                     "segments_vectors_au", "segments_vectors_ad", "meetings_vectors_ad"}));
}

TEST_F(MeetingStoreSchema, OpeningAgainRunsNoDefinitions) {
    // SQLite raises schema_version whenever the schema changes, so an equal number before and
    // after shows that the second opening created and dropped nothing.
    const auto before = raw().scalarInt("PRAGMA schema_version");
    MeetingStore again(path());
    EXPECT_EQ(raw().scalarInt("PRAGMA schema_version"), before);
}

// With the version back at 0 the migration meets a file that already has its objects and rows, so
// its steps have to cope with tables that exist and must not empty them.
TEST_F(MeetingStoreSchema, AResetVersionMigratesAgainAndKeepsRows) {
    const Meeting meeting = makeMeeting();
    store->insert(meeting);
    store->saveTranscript(meeting.id, {makeDraft("hello there")}, {});
    // Closed before the version is rewound, so that the store opened below is the one that reads 0
    // and migrates.
    store.reset();
    raw().execute("PRAGMA user_version = 0");
    store = std::make_unique<MeetingStore>(path());
    EXPECT_EQ(raw().scalarInt("PRAGMA user_version"), 3);
    EXPECT_EQ(store->meeting(meeting.id), meeting);
    EXPECT_EQ(store->segments(meeting.id).size(), 1u);
}

// A version above 3 means the definitions here may not fit the file, so the store opens it but
// neither lowers the number nor adds its own tables.
TEST(MeetingStoreOpening, ANewerVersionOpensUnchanged) {
    testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "Newer.sqlite").string();
    SQLiteDatabase database(path);
    database.executeScript("CREATE TABLE future (x); PRAGMA user_version = 7;");
    const auto before = database.scalarInt("PRAGMA schema_version");
    MeetingStore opened(path);
    EXPECT_EQ(database.scalarInt("PRAGMA user_version"), 7);
    EXPECT_EQ(database.scalarInt("PRAGMA schema_version"), before);
    // Looking at the tables as well as the counter shows that none of the library's own were put
    // beside the foreign one.
    EXPECT_EQ(schemaObjects(database, "table"), std::set<std::string>{"future"});
}

TEST(MeetingStoreOpening, AFileThatIsNotALibraryGivesSQLitesText) {
    testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "Library.sqlite").string();
    // The stream is a temporary, so it is closed and its text written out by the end of this
    // statement, before the store opens the file. The text does not begin with SQLite's header
    // string, which is what makes SQLite refuse it.
    std::ofstream(path) << "Meeting notes, not a database.\n" << std::string(2000, '-');
    const auto error = testing::sqliteErrorOf([&] { MeetingStore opened(path); });
    // The message is SQLite's own wording, while the description may put more text around it,
    // hence the search within it below.
    EXPECT_EQ(error.message(), "file is not a database");
    EXPECT_NE(error.description().find("file is not a database"), std::string::npos);
}

TEST(MeetingStoreOpening, AnInterruptedMigrationLeavesTheFileAsItWasAndRunsAgain) {
    testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "Library.sqlite").string();
    SQLiteDatabase database(path);
    // This segments table lacks idx. A definition with IF NOT EXISTS passes over a table that is
    // already there, so the migration goes on until something names the column and fails.
    database.execute("CREATE TABLE segments (id INTEGER PRIMARY KEY, meeting_id TEXT)");
    const auto error = testing::sqliteErrorOf([&] { MeetingStore opened(path); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::step);
    // The description quotes the SQL from its beginning, the meetings table, although the trouble
    // lies with segments. rfind with position 0 tests for a prefix, so the rest of the script may
    // change freely.
    EXPECT_EQ(error.description().rfind(
                  "Database write failed (no such column: idx): CREATE TABLE IF NOT EXISTS meetings (", 0),
              0u)
        << error.description();
    EXPECT_EQ(database.scalarInt("PRAGMA user_version"), 0);
    // The script begins with the meetings table, yet that table is absent after the failure. What
    // ran before the error was rolled back together with the version, so the next opening starts
    // from the same state.
    EXPECT_EQ(schemaObjects(database, "table"), std::set<std::string>{"segments"}) << "the migration is one step";

    // Removing the table in the way is enough. The same file then migrates fully, with the seven
    // triggers that the first test names.
    database.execute("DROP TABLE segments");
    MeetingStore repaired(path);
    EXPECT_EQ(database.scalarInt("PRAGMA user_version"), 3);
    EXPECT_EQ(schemaObjects(database, "trigger").size(), 7u);
}

TEST_F(MeetingStoreSchema, TheFullTextIndexFollowsSegmentTexts) {
    const Meeting meeting = makeMeeting();
    store->insert(meeting);
    const auto saved = store->saveTranscript(meeting.id, {makeDraft("budget review"), makeDraft("hiring plan")}, {});
    const std::int64_t first = saved[0].id;
    EXPECT_EQ(matches(raw(), "budget"), std::vector{first});

    // Written through the raw connection, past the store, so it must be the triggers in the file
    // that bring the index up to date. The old word has to go as well as the new one come.
    raw().execute("UPDATE segments SET text = 'travel costs' WHERE id = ?", {first});
    EXPECT_TRUE(matches(raw(), "budget").empty());
    EXPECT_EQ(matches(raw(), "travel"), std::vector{first});

    // Reads the index's stored blocks byte for byte. Comparing them around saveEmbeddings shows
    // that writing a vector to a segment does not touch the index, which a trigger firing on
    // updates of other columns would do.
    const auto index = [&] {
        return raw().query("SELECT id, block FROM segments_fts_data ORDER BY id", {},
                           [](const SQLRow& row) { return std::pair(row.int64(0), row.data(1)); });
    };
    const auto before = index();
    store->saveEmbeddings({{first, {0.5f, 0.25f}}});
    EXPECT_EQ(index(), before);

    raw().execute("DELETE FROM segments WHERE id = ?", {first});
    EXPECT_TRUE(matches(raw(), "travel").empty());
    // The second segment is still found, so the deletion took out the entries of one row and no
    // more.
    EXPECT_EQ(matches(raw(), "hiring"), std::vector{saved[1].id});
}

// A library from before the index held plain i's: its index is filled anew, so that old segments are found
// by every spelling and leave nothing behind when they change or go, and the vectors of its meetings with
// such letters are made again, as their words now fold differently.
TEST_F(MeetingStoreSchema, AVersionTwoFileGetsAnIndexOfPlainIs) {
    // Both segments of this meeting hold a dotless ı and the other meeting's segment holds none.
    // The migration should therefore treat the two meetings' vectors differently.
    const Meeting turkish = makeMeeting("Toplantı");
    const Meeting english = makeMeeting("Sync");
    store->insert(turkish);
    store->insert(english);
    const auto spoken = store->saveTranscript(turkish.id, {makeDraft("Işık sistemi bozuldu"), makeDraft("yarın")}, {});
    const auto other = store->saveTranscript(english.id, {makeDraft("budget review")}, {});
    // Each segment gets a vector of one number, so a meeting listed as missing vectors after the
    // reopening can only have lost them in the migration.
    store->saveEmbeddings({{spoken[0].id, {1}}, {spoken[1].id, {1}}, {other[0].id, {1}}});
    // The store is closed while the raw connection turns the file back into one of version 2.
    store.reset();
    // The older triggers hand the text to the index as it is written. The rebuild then fills the
    // index again from the segments table without any folding of ı, and setting the version to 2
    // makes the next opening migrate.
    raw().executeScript(R"sql(DROP TRIGGER segments_ai; DROP TRIGGER segments_ad; DROP TRIGGER segments_au;
        CREATE TRIGGER segments_ai AFTER INSERT ON segments BEGIN
            INSERT INTO segments_fts(rowid, text) VALUES (new.id, new.text);
        END;
        CREATE TRIGGER segments_ad AFTER DELETE ON segments BEGIN
            INSERT INTO segments_fts(segments_fts, rowid, text) VALUES ('delete', old.id, old.text);
        END;
        CREATE TRIGGER segments_au AFTER UPDATE OF text ON segments BEGIN
            INSERT INTO segments_fts(segments_fts, rowid, text) VALUES ('delete', old.id, old.text);
            INSERT INTO segments_fts(rowid, text) VALUES (new.id, new.text);
        END;
        INSERT INTO segments_fts(segments_fts) VALUES ('rebuild');
        PRAGMA user_version = 2;)sql");
    ASSERT_EQ(matches(raw(), "\"isık\""), std::vector{spoken[0].id});  // the tokens version 2 wrote

    store = std::make_unique<MeetingStore>(path());
    EXPECT_EQ(raw().scalarInt("PRAGMA user_version"), 3);
    // Goes through the store, unlike matches, so the searched word is folded in the same way as
    // the indexed text. The quotes make FTS5 take the word as a phrase and not as query syntax.
    const auto found = [&](const std::string& word) {
        std::vector<std::int64_t> ids;
        for (const auto& hit : store->keywordSearch("\"" + word + "\"", 10)) ids.push_back(hit.segmentID);
        return ids;
    };
    // These differ in case, in ı against i, or in both, and have to arrive at the same token. The
    // last one is written with a plain i.
    for (const char* spelling : {"ışık", "Işık", "IŞIK", "işik"}) EXPECT_EQ(found(spelling), std::vector{spoken[0].id});
    EXPECT_EQ(found("YARIN"), std::vector{spoken[1].id});
    EXPECT_EQ(found("budget"), std::vector{other[0].id});
    // The Turkish meeting has lost its vectors and is listed for new ones, while the English one
    // keeps its single vector and is spared the work.
    EXPECT_EQ(store->meetingIDsMissingEmbeddings(), std::vector{turkish.id});
    EXPECT_EQ(store->meetingEmbeddings(english.id).vectors.size(), 1u);

    // FTS5 removes an entry by the tokens of the text it is given. The trigger must therefore fold
    // the old text just as it was folded when indexed, or yarın would still be found here.
    raw().execute("UPDATE segments SET text = 'IRMAK taştı' WHERE id = ?", {spoken[1].id});
    EXPECT_TRUE(found("yarın").empty());
    EXPECT_EQ(found("ırmak"), std::vector{spoken[1].id});
    raw().execute("DELETE FROM segments WHERE id = ?", {spoken[0].id});
    // Asks the index itself for the token of version 2, for the spelling with a plain i and for an
    // ordinary word. An entry left over from before the migration would show up here even if the
    // store's search no longer reached it.
    for (const char* written : {"\"isık\"", "\"işik\"", "sistemi"}) EXPECT_TRUE(matches(raw(), written).empty()) << written;
}

TEST_F(MeetingStoreSchema, DeletingAMeetingRemovesEverythingOfIt) {
    const Meeting meeting = makeMeeting();
    const Meeting other = makeMeeting("Other");
    // Both meetings get the same contents, one row in each of the four tables, so the counts after
    // the deletion are 0 for one and 1 for the other.
    for (const Meeting& m : {meeting, other}) {
        store->insert(m);
        store->saveTranscript(m.id, {makeDraft("quarterly numbers")}, {makeSpeaker("S1", "Ann")});
        store->saveInsights(
            m.id,
            MeetingInsights{
                "Summary", {}, {}, {{"Ship it", 1}}, {{"Call Bob", {}, {}, {}, {}, 2}}, InsightsOrigin::onDevice},
            std::nullopt);
    }
    store->deleteMeeting(meeting.id);
    for (const std::string table : {"segments", "speakers", "action_items", "decisions"}) {
        EXPECT_EQ(raw().scalarInt("SELECT COUNT(*) FROM " + table + " WHERE meeting_id = ?", {meeting.id}), 0) << table;
        // Without this half, a deletion that emptied the tables for both meetings would pass.
        EXPECT_EQ(raw().scalarInt("SELECT COUNT(*) FROM " + table + " WHERE meeting_id = ?", {other.id}), 1) << table;
    }
    // Both transcripts held the word, so a single match means that the index lost the deleted
    // meeting's entry and kept the other.
    EXPECT_EQ(matches(raw(), "quarterly").size(), 1u);
}

TEST_F(MeetingStoreSchema, SegmentIdsAreNeverReused) {
    const Meeting meeting = makeMeeting();
    store->insert(meeting);
    const auto first = store->saveTranscript(meeting.id, {makeDraft("one"), makeDraft("two")}, {});
    // Saving an empty transcript removes the earlier segments. A plain integer key would now start
    // again from 1, since SQLite takes the highest id present plus one.
    store->saveTranscript(meeting.id, {}, {});
    EXPECT_EQ(rowCount(raw(), "segments"), 0);
    const auto again = store->saveTranscript(meeting.id, {makeDraft("three")}, {});
    // The new id must pass the highest one ever given out, not just the highest still present. An
    // id remembered from before the replacement then cannot come to mean a different text.
    EXPECT_GT(again[0].id, first[1].id);
}

TEST(MeetingStoreJSON, ListsAreCompactWithSortedKeys) {
    EXPECT_EQ(MeetingStore::encodeKeyPoints({}), "[]");
    EXPECT_EQ(MeetingStore::encodeWords({}), "[]");
    EXPECT_EQ(MeetingStore::encodeTopics({}), "[]");
    EXPECT_EQ(MeetingStore::encodeKeyPoints({{"Budget", 12.5}}), R"([{"text":"Budget","timestamp":12.5}])");
    // The keys come out in alphabetical order, end before start before text, whatever the order of
    // the fields. Equal lists thus give equal strings.
    EXPECT_EQ(MeetingStore::encodeWords({{"hi", 0.25, 0.5}}), R"([{"end":0.5,"start":0.25,"text":"hi"}])");
    EXPECT_EQ(MeetingStore::encodeTopics({"hiring", "budget"}), R"(["hiring","budget"])");
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, and
    // the text around it is kept.
    EXPECT_EQ(MeetingStore::encodeTopics({"bad \xFF byte"}), "[\"bad \xEF\xBF\xBD byte\"]");
    // JSON has no form for NaN or infinity, so these one-item lists are written as an empty list
    // instead of failing or storing a null.
    EXPECT_EQ(MeetingStore::encodeWords({{"x", 0, std::nan("")}}), "[]");
    EXPECT_EQ(MeetingStore::encodeKeyPoints({{"x", INFINITY}}), "[]");

    // Quotes, a backslash, control characters, letters beyond ASCII, a negative and a very large
    // number, an empty text and a word of no length. Each must come back exactly equal after
    // parsing.
    const std::vector<Word> tricky = {{"say \"hi\"\\ \n\t\x01 Ünï ✓", -0.125, 1e21}, {"", 3, 3}};
    const auto parsed = nlohmann::json::parse(MeetingStore::encodeWords(tricky));
    EXPECT_EQ(parsed.get<std::vector<Word>>(), tricky);
}

// A file of this version whose tables were made without constraints, so every column can hold
// what the store would never write.
class MeetingStoreReadFallbacks : public ::testing::Test {
protected:
    // The columns have no types, keys or NOT NULL, so SQLite keeps whatever a test puts in,
    // including a null id. The tables and version 1 must be in place before the store opens, so
    // that it finds them there and works with them as they are.
    MeetingStoreReadFallbacks() {
        SQLiteDatabase database(path());
        database.executeScript(R"sql(
            CREATE TABLE meetings (id, title, date, duration, source, audio_file, original_name, status, progress,
                error, summary, key_points, topics, insights_origin, insights_note, language, created_at, updated_at);
            CREATE TABLE segments (id, meeting_id, idx, start, end, speaker_key, text, words, embedding);
            CREATE TABLE speakers (meeting_id, key, name, user_named, recognized, color, embedding);
            CREATE TABLE action_items (id, meeting_id, position, text, owner, owner_speaker, due_date, due_phrase,
                timestamp, done, reminder_id, origin);
            CREATE TABLE decisions (id, meeting_id, position, text, timestamp, origin);
            CREATE TABLE metadata (key, value);
            PRAGMA user_version = 1;)sql");
        store = std::make_unique<MeetingStore>(path());
        raw = std::make_unique<SQLiteDatabase>(path());
    }
    std::string path() const { return (folder.path() / "Library.sqlite").string(); }

    // Declared before the two connections, and so destroyed after them: both have closed the file
    // by the time the folder goes.
    testing::TemporaryFolder folder;
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<SQLiteDatabase> raw;
    const Uuid meetingID = Uuid::random();
};

TEST_F(MeetingStoreReadFallbacks, AMeetingRowOfNullsReadsAsDefaults) {
    raw->execute("INSERT INTO meetings (id) VALUES (NULL)");
    const auto meetings = store->allMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    // Columns that may be absent read as nullopt, the others as empty, zero or a default such as
    // queued. The id is copied from the result because a null id is replaced by one that cannot be
    // foretold.
    const Meeting expected{meetings[0].id,
                           "",
                           Date(0),
                           0,
                           MeetingSource::imported,
                           "",
                           std::nullopt,
                           ProcessingStatus::queued,
                           0,
                           std::nullopt,
                           std::nullopt,
                           {},
                           {},
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           Date(0),
                           Date(0)};
    EXPECT_EQ(meetings[0], expected);
    // The replacement id is made at each reading and not written back, so such a row has no
    // lasting identity.
    EXPECT_NE(store->allMeetings()[0].id, meetings[0].id);
}

TEST_F(MeetingStoreReadFallbacks, MeetingColumnsFallBackOneByOne) {
    struct Case {
        const char* column;
        SQLValue stored;
        std::function<void(const Meeting&)> check;
    };
    // Most unreadable values stand beside a readable one for the same column, so a reader that
    // always gave the default would fail too. Names must match in case: Claude is unknown, claude
    // is not. For the bad id it is enough that the row is still read.
    const std::vector<Case> cases = {
        {"status", SQLValue::text("Ready"), [](const Meeting& m) { EXPECT_EQ(m.status, ProcessingStatus::queued); }},
        {"status", SQLValue::text("waitingForModels"),
         [](const Meeting& m) { EXPECT_EQ(m.status, ProcessingStatus::waitingForModels); }},
        {"source", SQLValue::text("podcast"), [](const Meeting& m) { EXPECT_EQ(m.source, MeetingSource::imported); }},
        {"source", SQLValue::text("iphone"), [](const Meeting& m) { EXPECT_EQ(m.source, MeetingSource::iphone); }},
        {"insights_origin", SQLValue::text("Claude"),
         [](const Meeting& m) { EXPECT_EQ(m.insightsOrigin, std::nullopt); }},
        {"insights_origin", SQLValue::text("claude"),
         [](const Meeting& m) { EXPECT_EQ(m.insightsOrigin, InsightsOrigin::claude); }},
        {"key_points", SQLValue::text("not json"), [](const Meeting& m) { EXPECT_TRUE(m.keyPoints.empty()); }},
        {"key_points", SQLValue::text(R"([{"text":"a"}])"), [](const Meeting& m) { EXPECT_TRUE(m.keyPoints.empty()); }},
        {"key_points", SQLValue::text(R"({"text":"a","timestamp":1})"),
         [](const Meeting& m) { EXPECT_TRUE(m.keyPoints.empty()); }},
        {"key_points", SQLValue::text(R"([{"text":"a","timestamp":1,"extra":true}])"),
         [](const Meeting& m) {
             // A key the reader does not know is passed over, whereas the missing timestamp in the
             // case above empties the list.
             EXPECT_EQ(m.keyPoints, (std::vector<KeyPoint>{{"a", 1}}));
         }},
        {"topics", SQLValue::text("[1]"), [](const Meeting& m) { EXPECT_TRUE(m.topics.empty()); }},
        {"topics", SQLValue::text(R"(["budget"])"),
         [](const Meeting& m) { EXPECT_EQ(m.topics, std::vector<std::string>{"budget"}); }},
        {"original_name", SQLValue::text(""), [](const Meeting& m) { EXPECT_EQ(m.originalFileName, ""); }},
        {"id", SQLValue::text("not an id"), [](const Meeting&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + ::testing::PrintToString(c.stored.storage().index()));
        raw->execute("DELETE FROM meetings");
        // One column is set and the rest stay null, so a wrong result points to that column.
        raw->execute(std::string("INSERT INTO meetings (") + c.column + ") VALUES (?)", {c.stored});
        const auto meetings = store->allMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        c.check(meetings[0]);
    }
}

TEST_F(MeetingStoreReadFallbacks, SegmentColumnsFallBack) {
    raw->execute("INSERT INTO segments (meeting_id) VALUES (?)", {meetingID});
    EXPECT_EQ(store->segments(meetingID), (std::vector{TranscriptSegment{0, meetingID, 0, 0, 0, "", "", {}}}));

    // A missing end, text that is not JSON, and a number given as a string. Each leaves the
    // segment readable with no words, and the quoted number is not converted.
    for (const char* words :
         {"[{\"start\":1,\"text\":\"a\"}]", "oops", "[{\"end\":\"1\",\"start\":0,\"text\":\"a\"}]"}) {
        raw->execute("UPDATE segments SET words = ?", {words});
        EXPECT_TRUE(store->segments(meetingID).at(0).words.empty()) << words;
    }
    raw->execute("UPDATE segments SET words = ?", {R"([{"end":1,"start":0.5,"text":"a"}])"});
    EXPECT_EQ(store->segments(meetingID).at(0).words, (std::vector<Word>{{"a", 0.5, 1}}));

    raw->execute("INSERT INTO segments (id, meeting_id) VALUES (9, 'nope')");
    const auto byID = store->segmentsByID({9});
    ASSERT_EQ(byID.size(), 1u);
    // As with meetings, an unreadable meeting id becomes a new one at each reading, so two
    // readings of the same row disagree.
    EXPECT_NE(byID.at(9).meetingID, store->segmentsByID({9}).at(9).meetingID);
}

TEST_F(MeetingStoreReadFallbacks, ActionItemAndDecisionColumnsFallBack) {
    raw->execute("INSERT INTO action_items (meeting_id) VALUES (?)", {meetingID});
    const auto items = store->actionItems(meetingID);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (ActionItem{items[0].id, meetingID, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    0, false, std::nullopt, InsightsOrigin::onDevice}));
    // An unknown origin here becomes onDevice, while the same column of a meeting becomes nullopt,
    // because an item has no way to say that its origin is absent.
    for (const auto& [stored, expected] :
         std::vector<std::pair<std::string, InsightsOrigin>>{{"claude", InsightsOrigin::claude},
                                                             {"Claude", InsightsOrigin::onDevice},
                                                             {"CLAUDE", InsightsOrigin::onDevice},
                                                             {"onDevice", InsightsOrigin::onDevice}}) {
        raw->execute("UPDATE action_items SET origin = ?", {stored});
        EXPECT_EQ(store->actionItems(meetingID).at(0).origin, expected) << stored;
    }

    raw->execute("INSERT INTO decisions (meeting_id, origin) VALUES (?, 'Claude')", {meetingID});
    const auto decisions = store->decisions(meetingID);
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0], (Decision{decisions[0].id, meetingID, "", 0, InsightsOrigin::onDevice}));
}

TEST_F(MeetingStoreReadFallbacks, SpeakerColumnsFallBack) {
    raw->execute("INSERT INTO speakers (meeting_id) VALUES (?)", {meetingID});
    // Six bytes are not a whole number of four-byte floats, so the vector reads as absent, while
    // the key and the flag in the same row are still used.
    raw->execute("INSERT INTO speakers (meeting_id, key, user_named, embedding) VALUES (?, 'S2', 1, ?)",
                 {meetingID, Bytes(6)});
    EXPECT_EQ(store->speakers(meetingID), (std::vector<Speaker>{{meetingID, "", "", false, false, 0, std::nullopt},
                                                                {meetingID, "S2", "", true, false, 0, std::nullopt}}));
    // The second speaker is marked as named by the user, but without a readable vector there is no
    // voice to compare with.
    EXPECT_TRUE(store->namedVoiceSamples().empty());
}

}  // namespace quorvel
