/*
 * Tests how the store finds and reads segments: keyword search with its ranking and filters,
 * lookups by id and by position, vectors, and the metadata values. The fixture saves one meeting
 * of twenty segments, three of which hold the word budget, and the tests add further meetings
 * beside it. Rows that the store would not write itself, such as ids far apart or damaged pages,
 * come from a raw connection to the same file. Expected results are mostly built from what
 * saveTranscript returned, since the ids are given out by the database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "StoreTestSupport.hpp"

namespace quorvel {

using testing::FileStoreTest;
using testing::makeDraft;
using testing::makeMeeting;
using testing::makeSpeaker;

namespace {

// Segments as searching reads them: without their word timings.
TranscriptSegment withoutWords(TranscriptSegment segment) {
    // The segment was passed by value, so the fixture's own copy keeps its words.
    segment.words.clear();
    return segment;
}

std::vector<TranscriptSegment> withoutWords(std::vector<TranscriptSegment> segments) {
    for (auto& segment : segments) segment.words.clear();
    return segments;
}

}  // namespace

class MeetingStoreSearch : public FileStoreTest {
protected:
    // Segments 3, 7 and 11 hold the searched word at different strengths: three times in four
    // words, once in a long sentence, and once in two words. The remaining filler gives the
    // ranking a body of text in which the word is rare.
    void SetUp() override {
        store->insert(meeting);
        std::vector<SegmentDraft> drafts;
        for (int i = 0; i < 20; ++i) drafts.push_back(makeDraft("filler words about nothing " + std::to_string(i)));
        drafts[3] = makeDraft("budget budget budget review");
        drafts[7] = makeDraft("the budget came up once in a long rambling sentence about many other things");
        drafts[11] = makeDraft("budget review");
        segments = store->saveTranscript(meeting.id, drafts, {makeSpeaker("S1", "Ann"), makeSpeaker("S2", "")});
    }

    // The title holds the searched word too, but it is the segment texts that are indexed, so it
    // adds no hit.
    const Meeting meeting = makeMeeting("Budget");
    std::vector<TranscriptSegment> segments;
};

TEST_F(MeetingStoreSearch, KeywordSearchReturnsTheBestHitsFirst) {
    // An empty query gives no hits and no error, unlike the blank one below, which reaches FTS5
    // and is refused there.
    EXPECT_TRUE(store->keywordSearch("", 10).empty());
    const auto all = store->keywordSearch("budget", 10);
    ASSERT_EQ(all.size(), 3u);
    // FTS5's bm25 gives lower numbers to better matches, so best first means ascending scores.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score < b.score; }));
    EXPECT_EQ(all[0].segmentID, segments[3].id);
    const auto two = store->keywordSearch("budget", 2);
    EXPECT_EQ(two, std::vector(all.begin(), all.begin() + 2));
    EXPECT_THROW(store->keywordSearch("   ", 10), SQLiteError);  // passed on unchanged
    EXPECT_EQ(store->keywordSearch("reviews", 10).size(), 2u);   // stemmed
    EXPECT_THROW(store->keywordSearch("budget AND", 10), SQLiteError);
}

TEST_F(MeetingStoreSearch, KeywordSearchAmongSomeMeetingsRanksOnlyTheirSegments) {
    const Meeting other = makeMeeting("Other");
    store->insert(other);
    const auto otherSegments = store->saveTranscript(other.id, {makeDraft("budget budget budget budget")}, {});
    const auto all = store->keywordSearch("budget", 10);
    ASSERT_EQ(all.size(), 4u);
    // Four times in four words beats the fixture's best segment, so without a filter this hit
    // comes first.
    ASSERT_EQ(all[0].segmentID, otherSegments[0].id);
    // The other meeting's better hit neither shows nor takes a place under the limit.
    EXPECT_EQ(store->keywordSearch("budget", 2, {meeting.id}), std::vector(all.begin() + 1, all.begin() + 3));
    // An empty list means no meeting at all, which is not the same as leaving the argument out.
    EXPECT_TRUE(store->keywordSearch("budget", 10, {}).empty());
    // More meetings than SQLite takes parameters in one statement.
    std::vector<Uuid> many(40'000);
    for (auto& id : many) id = Uuid::random();
    // The one id that exists comes last, so a search that stopped after a first batch of ids would
    // find nothing.
    many.back() = other.id;
    const auto theirs = store->keywordSearch("budget", 10, many);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].segmentID, otherSegments[0].id);
    // A meeting whose segments don't take neighbouring ids (another program's writes) is still told
    // apart from the one whose segment lies between them.
    const Meeting third = makeMeeting("Third");
    store->insert(third);
    // The three rows take the ids next, next + 1 and next + 2, and belong to third, other and
    // third. A filter that took everything between a meeting's lowest and highest id would wrongly
    // let in the middle one.
    const std::int64_t next = otherSegments[0].id + 1;
    raw().execute("INSERT INTO segments (id, meeting_id, idx, start, end, speaker_key, text) VALUES (?, ?, 0, 0, 1, "
                  "'S1', 'budget again'), (?, ?, 0, 0, 1, 'S1', 'budget'), (?, ?, 1, 1, 2, 'S1', 'budget and more')",
                  {next, third.id, next + 1, other.id, next + 2, third.id});
    const auto thirds = store->keywordSearch("budget", 10, {third.id});
    ASSERT_EQ(thirds.size(), 2u);
    EXPECT_NE(thirds[0].segmentID, next + 1);
    EXPECT_NE(thirds[1].segmentID, next + 1);
}

TEST_F(MeetingStoreSearch, KeywordSearchOverManyIdsRanksAsOnePassWouldWithEqualScoresById) {
    // Segments whose ids lie far apart, so the matches are ranked in slices of the ids; the same text
    // again and again scores the same, so the limit cuts among equal scores.
    const Meeting far = makeMeeting("Far");
    store->insert(far);
    const std::int64_t after = segments.back().id;
    std::int64_t index = 0;
    for (const std::int64_t gap : {1, 90'000, 180'000, 230'000, 310'000, 399'000, 399'001, 420'000}) {
        for (const char* text : {"budget review", "budget budget", "budget", "a budget among other words"}) {
            // The running index is added to the gap, so ids never collide: gap 399,000 gives
            // offsets 399,020 to 399,023 and gap 399,001 gives 399,025 to 399,028.
            raw().execute("INSERT INTO segments (id, meeting_id, idx, start, end, speaker_key, text) VALUES (?, ?, ?, "
                          "0, 1, 'S1', ?)",
                          {after + gap + index, far.id, index, std::string(text)});
            ++index;
        }
    }
    // The yardstick: SQLite ranks all matches in a single statement and settles equal scores by
    // the lower id.
    const auto onePass = [&](int limit) {
        return raw().query(
            "SELECT rowid, bm25(segments_fts) FROM segments_fts WHERE segments_fts MATCH 'budget' ORDER BY "
            "bm25(segments_fts), rowid LIMIT ?",
            {limit}, [](const SQLRow& row) { return MeetingStore::KeywordHit{row.int64(0), row.doubleValue(1)}; });
    };
    // There are 35 matches, three from the fixture and 32 from here. The limits cut among them,
    // meet the number exactly, and go beyond it.
    for (const int limit : {1, 5, 9, 20, 35, 200}) {
        const auto expected = onePass(limit);
        EXPECT_EQ(store->keywordSearch("budget", limit), expected) << limit;
        // Naming both meetings must change neither the order nor the scores, as the hits are
        // compared with their scores.
        EXPECT_EQ(store->keywordSearch("budget", limit, {meeting.id, far.id}), expected) << limit;
    }
    const auto farOnly = store->keywordSearch("budget", 200, {far.id});
    // Eight gaps with four texts each.
    ASSERT_EQ(farOnly.size(), 32u);
    EXPECT_TRUE(std::is_sorted(farOnly.begin(), farOnly.end(), [](const auto& a, const auto& b) {
        return a.score != b.score ? a.score < b.score : a.segmentID < b.segmentID;
    }));
}

namespace {

// The pages of one table in the file, by SQLite's own account of them.
std::vector<std::int64_t> pagesOf(SQLiteDatabase& database, const std::string& table) {
    // dbstat has a row for each page of a b-tree and is there only when SQLite is built with it.
    // Indexes go by their own names, so their pages are not in the result.
    return database.query("SELECT pageno FROM dbstat WHERE name = ?", {table},
                          [](const SQLRow& row) { return row.int64(0); });
}

}  // namespace

TEST_F(MeetingStoreSearch, KeywordSearchAmongSomeMeetingsReadsNoSegmentRow) {
    const Meeting other = makeMeeting("Other");
    store->insert(other);
    store->saveTranscript(other.id, {makeDraft("budget budget budget budget")}, {});
    const auto before = store->keywordSearch("budget OR review", 10, {meeting.id});
    ASSERT_EQ(before.size(), 3u);
    // Every page of the segments table made unreadable: the rows are large, and a filtered search reads
    // only the full-text and meeting indexes.
    store.reset();
    // Moves what is still in the write-ahead log into the main file. Otherwise SQLite could read
    // good copies of the pages from the log and the damage would go unnoticed.
    raw().execute("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto pageSize = raw().scalarInt("PRAGMA page_size").value();
    const auto pages = pagesOf(raw(), "segments");
    ASSERT_FALSE(pages.empty());
    {
        // Opening for both reading and writing keeps the existing contents. The block around it
        // closes the stream, and so writes the damage out, before the store opens again.
        std::fstream file(path(), std::ios::binary | std::ios::in | std::ios::out);
        for (const std::int64_t page : pages) {
            // SQLite counts pages from 1, so with pages of 4096 bytes page 3 begins at byte 8192.
            file.seekp((page - 1) * pageSize);
            file << std::string(static_cast<std::size_t>(pageSize), '\xff');
        }
    }
    store = std::make_unique<MeetingStore>(path());
    // Shows that the damage really hits the segment rows; without it, the equal result below would
    // prove nothing.
    EXPECT_THROW(store->segments(meeting.id), SQLiteError);
    EXPECT_EQ(store->keywordSearch("budget OR review", 10, {meeting.id}), before);
}

TEST_F(MeetingStoreSearch, SegmentsByIdReadInSlicesAndSkipMissingIds) {
    EXPECT_TRUE(store->segmentsByID({}).empty());
    std::vector<std::int64_t> ids;
    // Four hundred ids beyond those saved, which match no row and must simply be absent from the
    // result.
    for (std::int64_t id = 1; id <= 400; ++id) ids.push_back(segments[0].id + 1000 + id);
    ids.push_back(segments[5].id);  // alone in the second slice
    ids.push_back(segments[2].id);
    // The same id twice gives one entry, so 403 ids lead to two segments.
    ids.push_back(segments[2].id);
    const auto found = store->segmentsByID(ids);
    EXPECT_EQ(found.size(), 2u);
    // Makes sure that the segment was saved with words, so that their absence in the result means
    // something.
    ASSERT_FALSE(segments[5].words.empty());
    EXPECT_EQ(found.at(segments[5].id), withoutWords(segments[5]));
    EXPECT_EQ(found.at(segments[2].id), withoutWords(segments[2]));

    store->saveTranscript(meeting.id, {makeDraft("replacement")}, {});
    EXPECT_TRUE(store->segmentsByID({segments[5].id}).empty());
}

TEST_F(MeetingStoreSearch, NeighboursAreTheCurrentSegmentsAround) {
    // At either end of the transcript the window is cut short, and the segment itself is part of
    // the result.
    EXPECT_EQ(store->segmentsAround(segments[0], 1), withoutWords({segments[0], segments[1]}));
    EXPECT_EQ(store->segmentsAround(segments[10], 3),
              withoutWords(std::vector(segments.begin() + 7, segments.begin() + 14)));
    EXPECT_EQ(store->segmentsAround(segments[19], 1), withoutWords({segments[18], segments[19]}));
    const auto replaced = store->saveTranscript(meeting.id, {makeDraft("a"), makeDraft("b"), makeDraft("c")}, {});
    // This segment was replaced and its id is gone, but its position 1 still leads to the new
    // segments 0 to 2. The lookup goes by meeting and position, not by id.
    EXPECT_EQ(store->segmentsAround(segments[1], 1), withoutWords(replaced));
}

TEST_F(MeetingStoreSearch, SpeakerNamesAndMeetingsByIdGroupByMeeting) {
    const Meeting silent = makeMeeting("Silent", meeting.date.addingSeconds(60));
    store->insert(silent);
    EXPECT_TRUE(store->speakerNames({}).empty());
    // The meeting without speakers has no entry at all, while a speaker without a name is kept
    // with an empty one.
    EXPECT_EQ(store->speakerNames({meeting.id, silent.id}),
              (MeetingStore::SpeakerNames{{meeting.id, {{"S1", "Ann"}, {"S2", ""}}}}));

    EXPECT_TRUE(store->meetingsByID({}).empty());
    // A repeated id gives one entry and an unknown id none.
    const auto meetings = store->meetingsByID({meeting.id, meeting.id, Uuid::random(), silent.id});
    EXPECT_EQ(meetings, (std::unordered_map<Uuid, Meeting>{{meeting.id, meeting}, {silent.id, silent}}));
    // The silent meeting is sixty seconds later and comes first, so the order is newest first.
    EXPECT_EQ(store->allMeetings(), (std::vector{silent, meeting}));
}

TEST_F(MeetingStoreSearch, VectorsAreStoredAsBlobsAndMissingOnesListed) {
    const Meeting other = makeMeeting("Other");
    store->insert(other);
    const auto otherSegments = store->saveTranscript(other.id, {makeDraft("x"), makeDraft("y")}, {});
    EXPECT_TRUE(store->allEmbeddings().empty());
    auto missing = store->meetingIDsMissingEmbeddings();
    std::sort(missing.begin(), missing.end());
    auto expected = std::vector{meeting.id, other.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(missing, expected);

    // The empty vector counts as stored, so this meeting is no longer listed as missing any. The
    // last id belongs to no segment and is passed over without an error.
    store->saveEmbeddings({{otherSegments[0].id, {1.5f, -2}}, {otherSegments[1].id, {}}, {999'999, {1}}});
    EXPECT_EQ(store->meetingIDsMissingEmbeddings(), std::vector{meeting.id});
    auto stored = store->allEmbeddings();
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.segmentID < b.segmentID; });
    EXPECT_EQ(stored, (std::vector<MeetingStore::StoredVector>{{otherSegments[0].id, other.id, {1.5f, -2}},
                                                               {otherSegments[1].id, other.id, {}}}));

    // Ten bytes make two and a half floats, so the vector reads as empty though its row is still
    // returned. Both vectors are now empty, so it does not matter which comes first.
    raw().execute("UPDATE segments SET embedding = ? WHERE id = ?", {Bytes(10), otherSegments[0].id});
    EXPECT_TRUE(store->allEmbeddings().at(0).vector.empty());
}

TEST_F(MeetingStoreSearch, AFailingVectorWriteStoresNoneOfTheRun) {
    // Three floats of four bytes are the 12 bytes refused here. The first vector below has 4 bytes
    // and is accepted, so the failure comes after a write that succeeded.
    raw().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE OF embedding ON segments WHEN length(new.embedding) = 12 BEGIN SELECT "
        "RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(store->saveEmbeddings({{segments[0].id, {1}}, {segments[1].id, {1, 2, 3}}}), SQLiteError);
    // The accepted vector is gone as well, so one call's vectors are stored together or not at
    // all.
    EXPECT_TRUE(store->allEmbeddings().empty());
}

TEST_F(MeetingStoreSearch, MetadataValuesAreSetReplacedAndCleared) {
    EXPECT_EQ(store->metadataValue("embedder"), std::nullopt);
    store->setMetadataValue("embedder", "minilm");
    store->setMetadataValue("embedder", "hashing");
    EXPECT_EQ(store->metadataValue("embedder"), "hashing");
    EXPECT_EQ(raw().scalarInt("SELECT COUNT(*) FROM metadata"), 1);
    store->setMetadataValue("embedder", std::nullopt);
    EXPECT_EQ(store->metadataValue("embedder"), std::nullopt);
    // Clearing leaves the row in place, so a key without a value reads the same as one that was
    // never set.
    EXPECT_EQ(raw().scalarInt("SELECT COUNT(*) FROM metadata"), 1);
}

}  // namespace quorvel
