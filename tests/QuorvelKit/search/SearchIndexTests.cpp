#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelKit/library/VectorCoding.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/search/VectorPack.hpp"
#include "SearchTestSupport.hpp"

namespace quorvel {
namespace {

using testing::addMeeting;
using testing::TableEmbedder;

TranscriptSegment segmentWithText(std::string text) {
    TranscriptSegment segment;
    segment.text = std::move(text);
    return segment;
}

TEST(EmbeddingTextTest, SingleSegmentIsItsTextTwice) {
    EXPECT_EQ(SearchEngine::embeddingText({segmentWithText("Hello there.")}, 0), "Hello there. Hello there.");
}

TEST(EmbeddingTextTest, NeighboursGiveAtMost160CharactersEach) {
    std::string longPrevious = "start ";
    std::string tail;
    for (int i = 0; i < 200; ++i) {
        tail += "é";  // two bytes, one character
    }
    longPrevious += tail;
    std::string longNext(100, 'x');
    longNext += std::string(100, 'y');
    const std::vector<TranscriptSegment> segments{segmentWithText(longPrevious), segmentWithText("middle"),
                                                  segmentWithText(longNext)};
    const std::string expected = tail.substr(0, 320) + " middle middle " + longNext.substr(0, 160);
    EXPECT_EQ(SearchEngine::embeddingText(segments, 1), expected);
    // Short neighbours are taken whole; the ends have no context on their open side.
    const std::vector<TranscriptSegment> shortOnes{segmentWithText("one"), segmentWithText("two"),
                                                   segmentWithText("three")};
    EXPECT_EQ(SearchEngine::embeddingText(shortOnes, 0), "one one two");
    EXPECT_EQ(SearchEngine::embeddingText(shortOnes, 1), "one two two three");
    EXPECT_EQ(SearchEngine::embeddingText(shortOnes, 2), "two three three");
}

class SearchIndexTest : public testing::FileStoreTest {
protected:
    std::shared_ptr<TableEmbedder> embedder = std::make_shared<TableEmbedder>();
    SearchEngine engine{*store, embedder};

    std::vector<MeetingStore::StoredVector> vectorsOf(const Uuid& meetingID) {
        std::vector<MeetingStore::StoredVector> result;
        for (auto& v : store->allEmbeddings()) {
            if (v.meetingID == meetingID) {
                result.push_back(std::move(v));
            }
        }
        return result;
    }
};

TEST_F(SearchIndexTest, IndexStoresOneVectorPerSegmentAndItsPackAndSearchesFindThemAtOnce) {
    embedder->table["one one two"] = {1, 0};
    embedder->table["query"] = {1, 0};
    const Meeting meeting = addMeeting(*store, {"one", "two"});
    EXPECT_TRUE(engine.search("query", {}, 10).empty());
    engine.index(meeting.id);
    const auto stored = vectorsOf(meeting.id);
    ASSERT_EQ(stored.size(), 2u);
    const auto segments = store->segments(meeting.id);
    std::vector<std::pair<std::int64_t, std::vector<float>>> got;
    for (const auto& v : stored) {
        got.emplace_back(v.segmentID, v.vector);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], (std::pair<std::int64_t, std::vector<float>>{segments[0].id, {1, 0}}));
    EXPECT_EQ(got[1], (std::pair<std::int64_t, std::vector<float>>{segments[1].id, {0, 0}}));
    ASSERT_EQ(store->vectorPacks().entries().size(), 1u);
    EXPECT_EQ(store->vectorPacks().entries()[0].version, store->vectorVersions().at(meeting.id));
    const auto hits = engine.search("query", {}, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].segmentID, segments[0].id);
}

TEST_F(SearchIndexTest, IndexOfAMeetingWithoutSegmentsStoresNothing) {
    embedder->table["query"] = {1, 1};
    const Meeting empty = addMeeting(*store, {});
    const Meeting other = addMeeting(*store, {"hello"});
    store->saveEmbeddings({{store->segments(other.id)[0].id, {1, 1}}});
    engine.index(empty.id);
    EXPECT_TRUE(vectorsOf(empty.id).empty());
    const auto hits = engine.search("query", {}, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].meetingID, other.id);
}

TEST_F(SearchIndexTest, FullPassEmbedsReadyMeetingsNewestFirstThenWritesTheRow) {
    addMeeting(*store, {"old"}, "Old", Date(1000));
    addMeeting(*store, {"newest"}, "Newest", Date(3000));
    addMeeting(*store, {"middle"}, "Middle", Date(2000));
    const Meeting failed = addMeeting(*store, {"broken"}, "Broken", Date(4000), ProcessingStatus::failed);

    engine.reindexIfNeeded();
    EXPECT_EQ(embedder->texts(), (std::vector<std::string>{"newest newest", "middle middle", "old old"}));
    EXPECT_EQ(store->metadataValue("embedder"), "table-v1");
    EXPECT_EQ(store->meetingIDsMissingEmbeddings(), std::vector<Uuid>{failed.id});

    // Next start: the row matches, so only the meeting still lacking vectors is embedded.
    SearchEngine next(*store, embedder);
    next.reindexIfNeeded();
    EXPECT_EQ(embedder->texts().back(), "broken broken");
    EXPECT_EQ(embedder->texts().size(), 4u);
    EXPECT_TRUE(store->meetingIDsMissingEmbeddings().empty());

    // All embedded and the row equal: nothing is embedded or written.
    next.reindexIfNeeded();
    EXPECT_EQ(embedder->texts().size(), 4u);
}

TEST_F(SearchIndexTest, AnotherEmbedderReembedsEverything) {
    addMeeting(*store, {"alpha"});
    engine.reindexIfNeeded();
    auto other = std::make_shared<TableEmbedder>(3, "table-v2");
    SearchEngine changed(*store, other);
    changed.reindexIfNeeded();
    EXPECT_EQ(other->texts(), std::vector<std::string>{"alpha alpha"});
    EXPECT_EQ(store->metadataValue("embedder"), "table-v2");
    EXPECT_EQ(store->allEmbeddings().at(0).vector.size(), 3u);
}

TEST_F(SearchIndexTest, AFailedSaveKeepsEarlierMeetingsAndLeavesTheRow) {
    addMeeting(*store, {"first"}, "First", Date(3000));
    const Meeting second = addMeeting(*store, {"second"}, "Second", Date(2000));
    raw().execute("CREATE TRIGGER refuse BEFORE UPDATE OF embedding ON segments WHEN NEW.meeting_id = '" +
                  second.id.string() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(engine.reindexIfNeeded(), SQLiteError);
    EXPECT_EQ(store->metadataValue("embedder"), std::nullopt);
    EXPECT_EQ(store->meetingIDsMissingEmbeddings(), std::vector<Uuid>{second.id});
    EXPECT_EQ(store->allEmbeddings().size(), 1u);

    raw().execute("DROP TRIGGER refuse");
    engine.reindexIfNeeded();
    EXPECT_EQ(embedder->texts(),
              (std::vector<std::string>{"first first", "second second", "first first", "second second"}));
    EXPECT_EQ(store->metadataValue("embedder"), "table-v1");
}

TEST_F(SearchIndexTest, SearchesAtTheSameTimeFindTheSame) {
    embedder->table["query"] = {1, 0};
    embedder->table["alpha alpha beta"] = {1, 0};
    embedder->table["alpha beta beta"] = {0.8f, 0.6f};
    addMeeting(*store, {"alpha", "beta"});
    engine.reindexIfNeeded();
    std::vector<SearchHit> a;
    std::vector<SearchHit> b;
    std::thread first([&] { a = engine.search("query", {}, 10); });
    std::thread second([&] { b = engine.search("query", {}, 10); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 2u);
}

// Planted vectors at chosen similarities to the query, in a file library searched by a running engine.
class SearchIndexLifecycleTest : public SearchIndexTest {
protected:
    void SetUp() override { embedder->table["query"] = {1, 0}; }

    // A meeting whose segments have these similarities to the query, indexed as the pipeline does.
    Meeting plant(const std::string& title, const std::vector<float>& similarities) {
        return plant(engine, title, similarities);
    }
    Meeting plant(SearchEngine& indexer, const std::string& title, const std::vector<float>& similarities) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < similarities.size(); ++i) {
            texts.push_back(title + " line " + std::to_string(i));
        }
        const Meeting meeting = addMeeting(*store, texts, title);
        const auto segments = store->segments(meeting.id);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const float s = similarities[i];
            embedder->table[SearchEngine::embeddingText(segments, i)] = {s, std::sqrt(1 - s * s)};
        }
        indexer.index(meeting.id);
        return meeting;
    }

    // Titles and vector scores of the hits, best first.
    static std::vector<std::pair<std::string, double>> ranking(const std::vector<SearchHit>& hits) {
        std::vector<std::pair<std::string, double>> ranked;
        for (const auto& hit : hits) ranked.emplace_back(hit.meetingTitle, hit.score);
        return ranked;
    }

    // What an engine started afresh on the library finds.
    std::vector<std::pair<std::string, double>> freshRanking() {
        MeetingStore reopened(path());
        return ranking(SearchEngine(reopened, embedder).search("query", {}, 80));
    }

    // What a new launch finds on a copy of the library without its packs, reading every vector whole.
    std::vector<SearchHit> searchWithoutPacks(std::shared_ptr<const TextEmbedder> by, const std::string& query) {
        testing::TemporaryFolder elsewhere;
        const std::string copy = (elsewhere.path() / "Library.sqlite").string();
        raw().execute("VACUUM INTO ?", {copy});
        MeetingStore copied(copy);
        return SearchEngine(copied, std::move(by)).search(query, {}, 80);
    }
};

// The vectors of a meeting deleted, or transcribed again and not yet indexed, take no place in the
// ranking of a running engine: the rest rank as if they had never been.
TEST_F(SearchIndexLifecycleTest, DeletedAndReplacedVectorsLeaveTheRankingAtOnce) {
    const Meeting deleted = plant("Deleted", {0.95f, 0.9f});
    const Meeting replaced = plant("Replaced", {0.94f});
    plant("Kept", {0.85f, 0.8f});
    ASSERT_EQ(engine.search("query", {}, 80).size(), 5u);

    store->deleteMeeting(deleted.id);
    store->saveTranscript(replaced.id, {testing::makeDraft("something else")}, {});
    const auto after = ranking(engine.search("query", {}, 80));
    EXPECT_EQ(after, (std::vector<std::pair<std::string, double>>{{"Kept", 0.8 / 61}, {"Kept", 0.8 / 62}}));
    EXPECT_EQ(after, freshRanking());
}

// Indexed meetings are found by searches from then on, by this engine and by one on another
// connection, as a second program on the library would be; and what either changes, the other sees.
TEST_F(SearchIndexLifecycleTest, TwoProgramsOnOneLibrarySeeEachOthersVectors) {
    plant("First", {0.9f});
    MeetingStore second(path());
    SearchEngine secondEngine(second, embedder);
    ASSERT_EQ(ranking(secondEngine.search("query", {}, 80)), ranking(engine.search("query", {}, 80)));

    const Meeting added = plant("Added", {0.95f});
    EXPECT_EQ(ranking(secondEngine.search("query", {}, 80)).front().first, "Added");
    second.deleteMeeting(added.id);
    EXPECT_EQ(ranking(engine.search("query", {}, 80)), (std::vector<std::pair<std::string, double>>{{"First", 0.8 / 61}}));

    // Vectors rewritten by the other program outdate the pack this engine holds.
    const auto segment = store->segments(store->allMeetings().front().id).front();
    second.saveEmbeddings({{segment.id, {0.5f, std::sqrt(0.75f)}}});
    const auto hits = engine.search("query", {}, 80);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].similarity, 0.5f);
}

// Packs serve later launches: a new engine reads them as they are and finds what the first found.
TEST_F(SearchIndexLifecycleTest, PacksOutliveTheProgramAndADamagedFileIsMadeAgain) {
    plant("One", {0.9f, 0.4f});
    plant("Two", {0.7f});
    const auto expected = ranking(engine.search("query", {}, 80));
    const auto packs = store->vectorPacks().entries();
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(freshRanking(), expected);
    EXPECT_EQ(MeetingStore(path()).vectorPacks().entries(), packs);

    store.reset();
    const std::string packFile = VectorPackFile::besideLibrary(path());
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(packFile + suffix);
    std::ofstream(packFile, std::ios::binary | std::ios::trunc) << std::string(70'000, '\x7f');
    store = std::make_unique<MeetingStore>(path());
    SearchEngine afterDamage(*store, embedder);
    EXPECT_TRUE(store->vectorPacks().entries().empty());
    EXPECT_EQ(ranking(afterDamage.search("query", {}, 80)), expected);
    // The search read the vectors whole and packed them again.
    EXPECT_EQ(store->vectorPacks().entries().size(), 2u);
    afterDamage.reindexIfNeeded();
    EXPECT_EQ(store->vectorPacks().entries().size(), 2u);
    EXPECT_EQ(ranking(afterDamage.search("query", {}, 80)), expected);
}

// A pack that does not read as one is never trusted: the meeting's vectors are read whole, and its
// pack made again from them.
TEST_F(SearchIndexLifecycleTest, AMalformedPackIsReadAroundAndMadeAgain) {
    const Meeting meeting = plant("Planted", {0.9f, 0.8f});
    const auto expected = ranking(engine.search("query", {}, 80));
    store->vectorPacks().save(meeting.id, store->vectorVersions().at(meeting.id), Bytes(64, 0xEE));
    MeetingStore reopened(path());
    SearchEngine afresh(reopened, embedder);
    EXPECT_EQ(ranking(afresh.search("query", {}, 80)), expected);
    auto reader = reopened.vectorPacks().reader();
    const auto packs = reopened.vectorPacks().entries();
    ASSERT_EQ(packs.size(), 1u);
    bool wellFormed = false;
    EXPECT_TRUE(reader.read(packs[0], [&](std::span<const std::uint8_t> bytes) {
        std::vector<VectorPack::Estimate> found;
        wellFormed = VectorPack::Query(std::vector<float>{1, 0}).estimate(bytes, 0.5, found) && found.size() == 2;
    }));
    EXPECT_TRUE(wellFormed);
}

// The pack of one group kept whole as the build before the form wrote it: the first format's magic, and
// no form after the group's count.
Bytes asFirstFormat(const Bytes& pack) {
    std::uint32_t dimension = 0;
    std::uint32_t count = 0;
    std::memcpy(&dimension, pack.data() + 8, sizeof dimension);
    std::memcpy(&count, pack.data() + 12, sizeof count);
    Bytes first(pack.begin(), pack.begin() + 16);
    const std::uint32_t firstMagic = 0x31505651;
    std::memcpy(first.data(), &firstMagic, sizeof firstMagic);
    first.insert(first.end(), pack.begin() + 20, pack.begin() + 20 + count * (8 + 12 + dimension));
    first.resize(first.size() + (8 - first.size() % 8) % 8, 0);
    return first;
}

// Packs the build before the form wrote rank as they did, and are kept in memory in today's form; the
// file keeps them as they are.
TEST_F(SearchIndexLifecycleTest, PacksOfTheFirstFormatRankAsBeforeAndAreKeptInMemoryInTodaysForm) {
    const std::vector<Meeting> planted = {plant("First", {0.95f, 0.2f}), plant("Second", {0.9f})};
    const auto expected = ranking(engine.search("query", {}, 80));
    ASSERT_EQ(expected.size(), 2u);
    std::map<Uuid, Bytes> first;
    std::size_t todaysBytes = 0;
    {
        auto reader = store->vectorPacks().reader();
        for (const auto& pack : store->vectorPacks().entries()) {
            reader.read(pack, [&](std::span<const std::uint8_t> bytes) {
                const Bytes today(bytes.begin(), bytes.end());
                first[pack.meetingID] = asFirstFormat(today);
                ASSERT_EQ(VectorPack::remade(first[pack.meetingID]), today);
                todaysBytes += today.size();
            });
        }
    }
    ASSERT_EQ(first.size(), planted.size());
    std::size_t firstBytes = 0;
    for (const auto& [meetingID, pack] : first) {
        store->vectorPacks().save(meetingID, store->vectorVersions().at(meetingID), pack);
        firstBytes += pack.size();
    }
    ASSERT_NE(firstBytes, todaysBytes);
    MeetingStore reopened(path());
    SearchEngine afresh(reopened, embedder);
    for (int search = 0; search < 2; ++search) EXPECT_EQ(ranking(afresh.search("query", {}, 80)), expected);
    EXPECT_EQ(afresh.keptPackBytes(), todaysBytes);
    auto reader = reopened.vectorPacks().reader();
    for (const auto& pack : reopened.vectorPacks().entries()) {
        EXPECT_TRUE(reader.read(pack, [&](std::span<const std::uint8_t> bytes) {
            EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), first.at(pack.meetingID));
        }));
    }
}

// A bad sector under the packs table of the file (its first page whole, so that it opens): each of the
// library's writes, indexing and the start-up check goes on at this start and the next, and searches rank
// as the library's vectors say.
struct DamagedPackFileCase;

class SearchOverADamagedPackFile : public SearchIndexLifecycleTest,
                                   public ::testing::WithParamInterface<DamagedPackFileCase> {
public:
    MeetingStore& library() { return *store; }
    SQLiteDatabase& otherProgram() { return raw(); }
    Meeting importMeeting(SearchEngine& indexer, const std::string& title) { return plant(indexer, title, {0.97f}); }

    std::vector<Meeting> planted;
};

// What a case writes at each start, to the meeting it is given: another one each time.
struct DamagedPackFileCase {
    std::string name;
    std::function<void(SearchOverADamagedPackFile&, SearchEngine&, const Meeting&)> write;
};

void PrintTo(const DamagedPackFileCase& c, std::ostream* out) { *out << c.name; }

TEST_P(SearchOverADamagedPackFile, TheLibrarysWritesGoOnAndSearchesRankAsItsVectorsSay) {
    planted = {plant("First", {0.95f, 0.9f}), plant("Second", {0.94f}), plant("Third", {0.85f, 0.8f})};
    store.reset();
    testing::damagePacksTable(VectorPackFile::besideLibrary(path()));
    for (std::size_t start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        store = std::make_unique<MeetingStore>(path());
        SearchEngine launched(*store, embedder);
        EXPECT_NO_THROW(GetParam().write(*this, launched, planted[start]));
        EXPECT_NO_THROW(launched.reindexIfNeeded());
        EXPECT_EQ(ranking(launched.search("query", {}, 80)), ranking(searchWithoutPacks(embedder, "query")));
        // Every meeting has a pack that reads again.
        const auto packs = store->vectorPacks().entries();
        EXPECT_EQ(packs.size(), store->vectorVersions().size());
        auto reader = store->vectorPacks().reader();
        for (const auto& pack : packs) EXPECT_TRUE(reader.read(pack, [](std::span<const std::uint8_t>) {}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SearchIndexLifecycleTest, SearchOverADamagedPackFile,
    ::testing::Values(
        DamagedPackFileCase{"NothingWrittenBeforeASearch",
                            [](SearchOverADamagedPackFile&, SearchEngine&, const Meeting&) {}},
        DamagedPackFileCase{"MeetingDeleted",
                            [](SearchOverADamagedPackFile& test, SearchEngine&, const Meeting& meeting) {
                                test.library().deleteMeeting(meeting.id);
                                EXPECT_FALSE(test.library().meeting(meeting.id));
                            }},
        DamagedPackFileCase{"TranscriptSavedAgain",
                            [](SearchOverADamagedPackFile& test, SearchEngine&, const Meeting& meeting) {
                                test.library().saveTranscript(meeting.id, {testing::makeDraft("something else")}, {});
                            }},
        DamagedPackFileCase{"MeetingImported",
                            [](SearchOverADamagedPackFile& test, SearchEngine& engine, const Meeting& meeting) {
                                test.importMeeting(engine, "After " + meeting.title);
                            }},
        DamagedPackFileCase{"VectorsWrittenByAnotherProgram",
                            [](SearchOverADamagedPackFile& test, SearchEngine&, const Meeting& meeting) {
                                // The start-up check then packs them again.
                                test.otherProgram().execute("UPDATE segments SET embedding = ? WHERE meeting_id = ?",
                                                            {VectorCoding::encode({0.6f, 0.8f}), meeting.id});
                            }}),
    [](const auto& info) { return info.param.name; });

// 4 KiB of random bytes over the middle of one meeting's pack, the file's structure whole: the pack fails
// its checksum, so it is read around and made again, and searches rank as the library's vectors say at
// this start and every later one.
TEST_F(SearchIndexLifecycleTest, BytesChangedInsideAPackAreReadAroundAndMadeAgain) {
    const auto hashing = std::make_shared<HashingEmbedder>(64);
    SearchEngine hashed(*store, hashing);
    std::mt19937 random(53);
    const std::vector<std::string> words = {"security", "review", "sign",   "off",    "budget", "launch",
                                            "the",      "team",   "vendor", "audit",  "risk",   "plan",
                                            "who",      "date",   "legal",  "access", "keys",   "servers"};
    std::vector<std::string> lines;
    for (int line = 0; line < 200; ++line) {
        std::string text;
        for (int word = 0; word < 8; ++word) text += (word == 0 ? "" : " ") + words[random() % words.size()];
        lines.push_back(text);
    }
    const Meeting damaged = addMeeting(*store, lines, "Damaged");
    addMeeting(*store, std::vector<std::string>(lines.rbegin(), lines.rend()), "Other");
    hashed.reindexIfNeeded();
    // Queries whose best segments lie where the bytes change: the codes of segments 36 to 100.
    std::vector<std::string> queries;
    for (int line = 40; line <= 90; line += 10) queries.push_back(lines[line]);
    const auto hitsOf = [&](SearchEngine& engine) {
        std::vector<std::vector<std::pair<std::int64_t, double>>> found;
        for (const auto& query : queries) {
            found.emplace_back();
            for (const auto& hit : engine.search(query, {}, 80)) found.back().emplace_back(hit.segmentID, hit.score);
        }
        return found;
    };
    const auto expected = hitsOf(hashed);

    const Bytes pack = VectorPack::make(store->meetingEmbeddings(damaged.id).vectors);
    ASSERT_GT(pack.size(), 16'000u);
    const std::size_t middle = pack.size() / 2 - 2048;
    const Bytes original(pack.begin() + middle, pack.begin() + middle + 4096);
    store.reset();
    const std::string packFile = VectorPackFile::besideLibrary(path());
    const auto bytes = [&] {
        std::ifstream in(packFile, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    const auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.end());
    ASSERT_NE(at, bytes.end());
    Bytes changed(4096);
    for (auto& byte : changed) byte = static_cast<std::uint8_t>(random());
    testing::overwrite(packFile, at - bytes.begin(), changed);
    EXPECT_EQ(testing::integrityCheck(packFile), std::vector<std::string>{"ok"});

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        store = std::make_unique<MeetingStore>(path());
        SearchEngine launched(*store, hashing);
        EXPECT_EQ(hitsOf(launched), expected);
        // Made again from the vectors read whole.
        bool madeAgain = false;
        auto reader = store->vectorPacks().reader();
        for (const auto& entry : store->vectorPacks().entries()) {
            if (entry.meetingID != damaged.id) continue;
            reader.read(entry, [&](std::span<const std::uint8_t> read) {
                madeAgain = Bytes(read.begin(), read.end()) == pack;
            });
        }
        EXPECT_TRUE(madeAgain);
    }
}

// The start-up check makes packs for the vectors of a library from before them, and for meetings
// whose vectors another program wrote, and drops packs of meetings gone.
TEST_F(SearchIndexLifecycleTest, TheStartUpCheckPacksWhatHasNoPackAndDropsWhatIsGone) {
    const Meeting packed = plant("Packed", {0.9f});
    const Meeting written = addMeeting(*store, {"written elsewhere"}, "Written");
    raw().execute("UPDATE segments SET embedding = ? WHERE meeting_id = ?",
                  {VectorCoding::encode({0.8f, 0.6f}), written.id});
    store->vectorPacks().save(Uuid::random(), 5, Bytes{1, 2, 3});
    store->setMetadataValue(SearchEngine::embedderKey, embedder->identifier());
    engine.reindexIfNeeded();
    const auto versions = store->vectorVersions();
    std::map<Uuid, std::int64_t> packs;
    for (const auto& pack : store->vectorPacks().entries()) packs.emplace(pack.meetingID, pack.version);
    EXPECT_EQ(packs, (std::map<Uuid, std::int64_t>{{packed.id, versions.at(packed.id)},
                                                   {written.id, versions.at(written.id)}}));
    EXPECT_EQ(ranking(engine.search("query", {}, 80)),
              (std::vector<std::pair<std::string, double>>{{"Packed", 0.8 / 61}, {"Written", 0.8 / 62}}));
}

}  // namespace
}  // namespace quorvel
