/*
 * Checks how the store stamps each meeting's vectors with a version, and how packs of those
 * vectors are kept in a second SQLite file beside the library. The fixture holds two meetings with
 * transcripts but no vectors, so a test can change one and use the other to see that nothing
 * spilled over. Tests act through the store, through a raw connection that plays another program,
 * or on the pack file itself. Those that damage or swap the pack file first reset the store, so
 * that its connection is closed, and then open a new store on the same path, where recovery or
 * upgrading has to show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "StoreTestSupport.hpp"

namespace quorvel {
namespace {

using testing::FileStoreTest;
using testing::makeDraft;
using testing::makeMeeting;

class MeetingStoreVectors : public FileStoreTest {
protected:
    // The segments that come back from saving are kept because their ids are the only handle the
    // tests have on single rows.
    void SetUp() override {
        store->insert(meeting);
        store->insert(other);
        segments = store->saveTranscript(meeting.id, {makeDraft("one"), makeDraft("two")}, {});
        otherSegments = store->saveTranscript(other.id, {makeDraft("three")}, {});
    }

    // Looks the stamp up anew on every call. A meeting without an entry gives an absent value, so
    // that "no stamp" and "another stamp" can both be compared directly.
    std::optional<std::int64_t> stamp(const Uuid& id) {
        const auto versions = store->vectorVersions();
        const auto found = versions.find(id);
        if (found == versions.end()) return std::nullopt;
        return found->second;
    }

    std::string packFile() const { return VectorPackFile::besideLibrary(path()); }

    // A file that does not exist reads as no bytes instead of failing, which lets a test ask for a
    // log file that may not be there.
    std::vector<std::uint8_t> fileBytes(const std::string& file) const {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Constant, because tests also compare what the library holds with these values after the
    // store has been opened again.
    const Meeting meeting = makeMeeting("Budget");
    const Meeting other = makeMeeting("Other");
    std::vector<TranscriptSegment> segments;
    std::vector<TranscriptSegment> otherSegments;
};

// One way to change the first meeting's vectors or segments. A case gets both the store and the
// raw connection and uses the one it stands for. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits or underscores.
struct StampCase {
    std::string name;
    std::function<void(MeetingStore&, SQLiteDatabase&, const Uuid&, const std::vector<TranscriptSegment>&)> write;
};

class MeetingStoreStamps : public MeetingStoreVectors, public ::testing::WithParamInterface<StampCase> {};

// Whoever writes the file, a change to a meeting's vectors or segments changes its stamp and no other.
TEST_P(MeetingStoreStamps, AWriteOfAMeetingsVectorsChangesItsStampAlone) {
    // All three segments get a vector first, so that both meetings have a stamp to compare before
    // the write.
    store->saveEmbeddings({{segments[0].id, {1, 0}}, {segments[1].id, {0, 1}}, {otherSegments[0].id, {1, 1}}});
    const auto before = stamp(meeting.id);
    const auto otherBefore = stamp(other.id);
    ASSERT_TRUE(before);
    GetParam().write(*store, raw(), meeting.id, segments);
    EXPECT_NE(stamp(meeting.id), before);
    // The check before would also pass if the stamp had vanished, since an absent value differs
    // from any number. This one rules that out.
    EXPECT_TRUE(stamp(meeting.id));
    EXPECT_EQ(stamp(other.id), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(
    MeetingStore, MeetingStoreStamps,
    ::testing::Values(
        StampCase{"OneVectorStored",
                  [](MeetingStore& store, SQLiteDatabase&, const Uuid&, const std::vector<TranscriptSegment>& s) {
                      store.saveEmbeddings({{s[1].id, {0.5f, 0.5f}}});
                  }},
        StampCase{"TranscriptSavedAgain",
                  [](MeetingStore& store, SQLiteDatabase&, const Uuid& id, const std::vector<TranscriptSegment>&) {
                      // The new transcript has no vectors at all, yet the meeting must keep a
                      // stamp, and a new one, because the old vectors are gone.
                      store.saveTranscript(id, {makeDraft("again")}, {});
                  }},
        StampCase{"VectorWrittenByAnotherProgram",
                  [](MeetingStore&, SQLiteDatabase& raw, const Uuid&, const std::vector<TranscriptSegment>& s) {
                      // Taking a vector away counts as a change just as storing one does. The
                      // meeting's second segment still has its vector.
                      raw.execute("UPDATE segments SET embedding = NULL WHERE id = ?", {s[0].id});
                  }},
        StampCase{"SegmentWithAVectorAddedByAnotherProgram",
                  [](MeetingStore&, SQLiteDatabase& raw, const Uuid& id, const std::vector<TranscriptSegment>&) {
                      // The blob is four bytes, the size of one float, so the row arrives with a
                      // vector already in place and no later update announces it.
                      raw.execute("INSERT INTO segments (meeting_id, idx, start, end, speaker_key, text, embedding) "
                                  "VALUES (?, 9, 0, 1, 'S1', 'late', x'0000803F')",
                                  {id});
                  }},
        StampCase{"SegmentRemovedByAnotherProgram",
                  [](MeetingStore&, SQLiteDatabase& raw, const Uuid&, const std::vector<TranscriptSegment>& s) {
                      raw.execute("DELETE FROM segments WHERE id = ?", {s[1].id});
                  }}),
    [](const auto& info) { return info.param.name; });

TEST_F(MeetingStoreVectors, MeetingsWithoutVectorsHaveNoStampAndADeletedMeetingLosesIt) {
    EXPECT_TRUE(store->vectorVersions().empty());
    // One vector is enough for a stamp, even though the meeting's second segment has none.
    store->saveEmbeddings({{segments[0].id, {1}}});
    EXPECT_EQ(store->vectorVersions().size(), 1u);
    store->deleteMeeting(meeting.id);
    EXPECT_TRUE(store->vectorVersions().empty());
}

TEST_F(MeetingStoreVectors, AMeetingsVectorsGetTheStampForAPackOnlyWhenTheyAreAllOfIt) {
    // The call returns the meeting's new stamp when the list names exactly the meeting's segments.
    // An empty vector counts as an answer for its segment: it is stored and read back as empty,
    // not as missing.
    const auto all = store->saveMeetingEmbeddings(meeting.id, {{segments[0].id, {1, 0}}, {segments[1].id, {}}});
    ASSERT_TRUE(all);
    EXPECT_EQ(all, stamp(meeting.id));
    EXPECT_EQ(store->meetingEmbeddings(meeting.id).version, all);
    EXPECT_EQ(store->meetingEmbeddings(meeting.id).vectors,
              (std::vector<MeetingStore::StoredVector>{{segments[0].id, meeting.id, {1, 0}},
                                                       {segments[1].id, meeting.id, {}}}));

    // One left out, one of another meeting, one twice: these are not the meeting's vectors.
    EXPECT_FALSE(store->saveMeetingEmbeddings(meeting.id, {{segments[0].id, {1, 0}}}));
    // The number of entries is right here but one belongs elsewhere, and in the next call both
    // segments are covered but there are three entries. Neither a count nor a check of coverage
    // would be enough alone.
    EXPECT_FALSE(store->saveMeetingEmbeddings(meeting.id, {{segments[0].id, {1}}, {otherSegments[0].id, {1}}}));
    EXPECT_FALSE(store->saveMeetingEmbeddings(
        meeting.id, {{segments[0].id, {1}}, {segments[1].id, {1}}, {segments[1].id, {2}}}));
    // Vectors of a transcript saved again meanwhile.
    store->saveTranscript(meeting.id, {makeDraft("new")}, {});
    // The ids come from the transcript that was just replaced, so this is what a slow computation
    // would hand in after the text changed under it.
    EXPECT_FALSE(store->saveMeetingEmbeddings(meeting.id, {{segments[0].id, {1}}, {segments[1].id, {1}}}));
    // A refused call stores nothing, so the new segment is still without a vector.
    EXPECT_TRUE(store->meetingEmbeddings(meeting.id).vectors.empty());
}

TEST_F(MeetingStoreVectors, ReadsVectorsBySegmentLeavingOutThoseWithout) {
    store->saveEmbeddings({{segments[0].id, {1, 2}}, {otherSegments[0].id, {3}}});
    std::vector<std::int64_t> ids{segments[0].id, segments[1].id, otherSegments[0].id, 999'999};
    // Brings the list to 504 ids, nearly all the same. The second segment has no vector and
    // 999'999 is no segment here, so only two different rows may come back.
    for (int i = 0; i < 500; ++i) ids.push_back(segments[0].id);
    auto found = store->embeddingsByID(ids);
    // Neither the order nor the handling of repeated ids is part of what is promised, so the
    // result is sorted and then freed of repeats. Sorting comes first because unique only drops
    // equal neighbours.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.segmentID < b.segmentID; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    EXPECT_EQ(found, (std::vector<MeetingStore::StoredVector>{{segments[0].id, meeting.id, {1, 2}},
                                                             {otherSegments[0].id, other.id, {3}}}));
}

TEST_F(MeetingStoreVectors, MeetingsAreChosenByDateWindowAndSource) {
    Meeting later = makeMeeting("Later", Date(1'800'000'000));
    later.source = MeetingSource::iphone;
    store->insert(later);
    // Sorted, so that the checks do not depend on the order in which the store returns ids.
    const auto ids = [&](std::optional<Date> from, std::optional<Date> to, std::optional<std::set<MeetingSource>> s) {
        auto found = store->meetingIDs(from, to, s);
        std::sort(found.begin(), found.end());
        return found;
    };
    auto everyone = std::vector{meeting.id, other.id, later.id};
    std::sort(everyone.begin(), everyone.end());
    EXPECT_EQ(ids({}, {}, {}), everyone);
    // Both ends of the window are inclusive: the later meeting is found from its own date on, and
    // below, the first meeting is found up to its own date.
    EXPECT_EQ(ids(later.date, {}, {}), std::vector{later.id});
    EXPECT_EQ(ids({}, meeting.date, {}).size(), 2u);
    EXPECT_EQ(ids({}, {}, std::set{MeetingSource::iphone}), std::vector{later.id});
    // An absent set means any source, while an empty set matches none. The type is spelled out
    // because plain braces would give the absent one.
    EXPECT_TRUE(ids({}, {}, std::set<MeetingSource>{}).empty());
}

TEST_F(MeetingStoreVectors, PacksAreKeptInAFileBesideTheLibraryAcrossOpenings) {
    EXPECT_EQ(packFile(), (folder.path() / "Library.vectors.sqlite").string());
    const Bytes pack{1, 2, 3, 4, 5};
    // The pack file takes the version it is given: this meeting has no vectors, hence no stamp,
    // and the pack is kept all the same.
    store->vectorPacks().save(meeting.id, 42, pack);
    // The new store is built before the old one is released, so both have the files open for a
    // moment. A test that needs them closed calls reset first.
    store = std::make_unique<MeetingStore>(path());
    const auto packs = store->vectorPacks().entries();
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].meetingID, meeting.id);
    EXPECT_EQ(packs[0].version, 42);
    auto reader = store->vectorPacks().reader();
    Bytes read;
    // The bytes are copied inside the callback, the one place where the span is handed over.
    EXPECT_TRUE(reader.read(packs[0], [&](std::span<const std::uint8_t> bytes) { read.assign(bytes.begin(), bytes.end()); }));
    EXPECT_EQ(read, pack);
    // A pack replaced since it was listed is not handed out for the listing.
    store->vectorPacks().save(meeting.id, 43, pack);
    // The entry still says 42 while the file now holds 43, so the read must return false without
    // calling back.
    EXPECT_FALSE(reader.read(packs[0], [](std::span<const std::uint8_t>) { ADD_FAILURE(); }));
}

TEST_F(MeetingStoreVectors, ADamagedPackFileIsMadeAgain) {
    store->vectorPacks().save(meeting.id, 42, Bytes{1, 2, 3});
    store.reset();
    // A leftover log could bring good pages back over the damaged file when it is next opened.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(packFile() + suffix);
    std::ofstream(packFile(), std::ios::binary | std::ios::trunc) << std::string(5000, 'x');
    store = std::make_unique<MeetingStore>(path());
    EXPECT_TRUE(store->vectorPacks().entries().empty());
    store->vectorPacks().save(meeting.id, 7, Bytes{9});
    EXPECT_EQ(store->vectorPacks().entries().size(), 1u);
    // Only the packs are lost; the meeting in the library is as it was.
    EXPECT_EQ(store->meeting(meeting.id), meeting);
}

// A bad sector under the packs table: the library's own writes go on, and the file is made anew for
// this start and the next.
TEST_F(MeetingStoreVectors, ADamagedPageOfThePackFileStopsNoWriteOfTheLibrary) {
    // The lambdas reach the store through the fixture, so each works on the store that is current
    // when it runs, the one opened on the damaged file.
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a meeting deleted",
         [&] {
             store->deleteMeeting(meeting.id);
             EXPECT_FALSE(store->meeting(meeting.id));
         }},
        {"a transcript saved again",
         [&] {
             store->saveTranscript(other.id, {makeDraft("again"), makeDraft("and again")}, {});
             EXPECT_EQ(store->segments(other.id).size(), 2u);
         }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        // At 40,000 bytes each pack is far larger than a usual SQLite page, so the table spans
        // many pages. In the second round the first meeting is already deleted, and its pack is
        // accepted nonetheless.
        store->vectorPacks().save(meeting.id, 1, Bytes(40'000, 0xAB));
        store->vectorPacks().save(other.id, 1, Bytes(40'000, 0xCD));
        store.reset();
        testing::damagePacksTable(packFile());
        store = std::make_unique<MeetingStore>(path());
        EXPECT_NO_THROW(write());
        // The first pass uses the store that met the damage, the second one opened afterwards. In
        // both, the other meeting's new pack must be the only entry.
        for (int start = 0; start < 2; ++start) {
            store->vectorPacks().save(other.id, 2, Bytes{1, 2, 3});
            const auto packs = store->vectorPacks().entries();
            ASSERT_EQ(packs.size(), 1u);
            EXPECT_EQ(packs[0].version, 2);
            store = std::make_unique<MeetingStore>(path());
        }
        EXPECT_EQ(testing::integrityCheck(packFile()), std::vector<std::string>{"ok"});
    }
}

// A pack file of a newer format belongs to the build that wrote it, which may share this home: it is left
// as it is, and this build keeps its packs in memory meanwhile.
TEST_F(MeetingStoreVectors, APackFileOfANewerFormatIsLeftAlone) {
    store->vectorPacks().save(meeting.id, 1, Bytes{1, 2, 3});
    store.reset();
    // The temporary connection closes at the end of the statement, so the change is in the file
    // itself before its bytes are read for comparison.
    SQLiteDatabase(packFile()).execute("PRAGMA user_version = 2");
    const auto written = fileBytes(packFile());
    for (int start = 0; start < 2; ++start) {
        store = std::make_unique<MeetingStore>(path());
        // Empty in the second pass too, although the first pass saved a pack: packs kept in memory
        // end with their store.
        EXPECT_TRUE(store->vectorPacks().entries().empty());
        store->vectorPacks().save(other.id, 7, Bytes{9});
        EXPECT_EQ(store->vectorPacks().entries().size(), 1u);
        // Replacing a transcript normally removes the meeting's pack from the file, so this is the
        // write most likely to touch it.
        store->saveTranscript(meeting.id, {makeDraft("new")}, {});
        store.reset();
        // Compared after closing, so that anything written to a log would have reached the file.
        EXPECT_EQ(fileBytes(packFile()), written);
    }
}

// The first build's pack file gains checksums and stays the first build's too: its statements go on
// working, and a pack it writes, with no checksum or the one of other bytes, is not taken for one here.
TEST_F(MeetingStoreVectors, APackFileOfTheFirstBuildGainsChecksumsAndStaysReadableToIt) {
    store.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(packFile() + suffix);
    {
        // The inner block closes this connection before the store opens the file.
        SQLiteDatabase first(packFile());
        first.executeScript(R"sql(CREATE TABLE packs (id INTEGER PRIMARY KEY, meeting_id TEXT NOT NULL UNIQUE,
                version INTEGER NOT NULL, pack BLOB NOT NULL);
            CREATE INDEX packs_versions ON packs(meeting_id, version);
            PRAGMA user_version = 1;)sql");
        first.execute("INSERT INTO packs(meeting_id, version, pack) VALUES (?, 42, x'010203')", {meeting.id});
    }
    store = std::make_unique<MeetingStore>(path());
    // The row written above has no checksum, so it is not listed.
    EXPECT_TRUE(store->vectorPacks().entries().empty());
    store->vectorPacks().save(meeting.id, 43, Bytes{4, 5, 6});

    SQLiteDatabase first(packFile());
    // The number must stay 1 although the file has gained checksums, or the first build would meet
    // a format it does not know.
    EXPECT_EQ(first.scalarInt("PRAGMA user_version"), 1);
    const auto listed = first.query("SELECT id, meeting_id, version FROM packs", {}, [](const SQLRow& row) {
        return VectorPackFile::Entry{row.int64(0), row.uuid(1), row.int64(2)};
    });
    EXPECT_EQ(listed, store->vectorPacks().entries());
    const auto read = first.query("SELECT pack FROM packs WHERE id = ? AND meeting_id = ? AND version = ?",
                                  {listed.at(0).rowID, meeting.id, 43}, [](const SQLRow& row) { return row.data(0); });
    EXPECT_EQ(read, (std::vector<std::optional<Bytes>>{Bytes{4, 5, 6}}));
    // This statement sets only the columns the first build knows. On a conflict the row therefore
    // keeps the checksum of the bytes it held before, and a new row gets none.
    const std::string firstBuildsSave =
        "INSERT INTO packs(meeting_id, version, pack) VALUES (?, ?, ?) ON CONFLICT(meeting_id) DO UPDATE SET "
        "version = excluded.version, pack = excluded.pack";
    first.execute(firstBuildsSave, {meeting.id, 44, Bytes{7, 8, 9}});
    first.execute(firstBuildsSave, {other.id, 1, Bytes{1}});

    // The other meeting's row has no checksum and is left out. Version 44 has one, though of the
    // bytes 4, 5, 6, so it is listed and only fails when its bytes are read below.
    const auto packs = store->vectorPacks().entries();
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].version, 44);
    auto reader = store->vectorPacks().reader();
    EXPECT_FALSE(reader.read(packs[0], [](std::span<const std::uint8_t>) { ADD_FAILURE(); }));
    // Saving from here writes the bytes and their checksum together, which makes the row readable
    // again.
    store->vectorPacks().save(meeting.id, 45, Bytes{1, 1});
    EXPECT_TRUE(reader.read(store->vectorPacks().entries().at(0), [](std::span<const std::uint8_t>) {}));
}

// A deleted meeting's or a replaced transcript's pack leaves the file, bytes and all.
TEST_F(MeetingStoreVectors, PacksOfDeletedMeetingsAndReplacedTranscriptsLeaveNoTrace) {
    Bytes marked(40'000);
    // The pattern repeats every 7 bytes and the signature is 64 long, so any surviving stretch of
    // 70 pattern bytes holds the signature, wherever it was cut.
    for (std::size_t i = 0; i < marked.size(); ++i) marked[i] = static_cast<std::uint8_t>(0xA0 + i % 7);
    const Bytes signature(marked.begin() + 1000, marked.begin() + 1064);
    const auto holdsSignature = [&] {
        for (const char* suffix : {"", "-wal"}) {
            const auto bytes = fileBytes(packFile() + suffix);
            if (std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end()) != bytes.end()) return true;
        }
        return false;
    };
    for (const auto& [name, remove] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"deleted", [&] { store->deleteMeeting(meeting.id); }},
             {"transcribed again", [&] { store->saveTranscript(other.id, {makeDraft("new")}, {}); }}}) {
        const Uuid& id = name == "deleted" ? meeting.id : other.id;
        store->vectorPacks().save(id, 1, marked);
        // Without this, finding nothing after the removal would prove nothing.
        ASSERT_TRUE(holdsSignature()) << name;
        remove();
        const auto packs = store->vectorPacks().entries();
        EXPECT_TRUE(std::none_of(packs.begin(), packs.end(), [&](const auto& pack) { return pack.meetingID == id; }))
            << name;
        // Closed, so that what the log holds is in the file.
        store.reset();
        EXPECT_FALSE(holdsSignature()) << name;
        store = std::make_unique<MeetingStore>(path());
    }
}

TEST_F(MeetingStoreVectors, TheCheckForSegmentsWithoutVectorsReadsOnlyThose) {
    // Column 3 of the plan is its text. A single row also means that no temporary tree is built
    // for the DISTINCT, which would be a row of its own.
    const auto plan = raw().query("EXPLAIN QUERY PLAN SELECT DISTINCT meeting_id FROM segments WHERE embedding IS NULL",
                                  {}, [](const SQLRow& row) { return row.string(3); });
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0], "SCAN segments USING INDEX segments_unembedded");
    store->saveEmbeddings({{segments[0].id, {1}}, {segments[1].id, {1}}});
    EXPECT_EQ(store->meetingIDsMissingEmbeddings(), std::vector{other.id});
    // INDEXED BY makes the statement fail if that index cannot serve it. The one row counted is
    // the other meeting's only segment.
    EXPECT_EQ(raw().scalarInt("SELECT count(*) FROM segments INDEXED BY segments_unembedded WHERE embedding IS NULL"),
              1);
}

// A library from before stamps: every meeting gets one, so that packs are made for its vectors.
TEST_F(MeetingStoreVectors, AVersionOneFileGetsStampsForEveryMeetingAndKeepsItsRows) {
    store->saveEmbeddings({{segments[0].id, {1}}});
    store.reset();
    // Takes the file back to version 1 by dropping the triggers, the stamp table and the index.
    // The store has to be closed by then, and opening it again builds them anew.
    raw().executeScript(R"sql(DROP TRIGGER segments_vectors_ai; DROP TRIGGER segments_vectors_au;
        DROP TRIGGER segments_vectors_ad; DROP TRIGGER meetings_vectors_ad; DROP TABLE vector_versions;
        DROP INDEX segments_unembedded; PRAGMA user_version = 1;)sql");
    store = std::make_unique<MeetingStore>(path());
    EXPECT_EQ(raw().scalarInt("PRAGMA user_version"), 3);
    // Two stamps although only one vector exists: the upgrade also stamps the meeting without
    // vectors, which would have none in a new library.
    EXPECT_EQ(store->vectorVersions().size(), 2u);
    EXPECT_EQ(store->segments(meeting.id), segments);
    EXPECT_EQ(store->meetingEmbeddings(meeting.id).vectors.size(), 1u);
}

}  // namespace
}  // namespace quorvel
