#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/VectorMath.hpp"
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

TEST_F(SearchIndexTest, IndexStoresOneVectorPerSegmentAndDropsTheCache) {
    embedder->table["one one two"] = {1, 0};
    const Meeting meeting = addMeeting(*store, {"one", "two"});
    const auto before = engine.cachedVectors();
    EXPECT_EQ(before->size(), 0u);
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
    EXPECT_EQ(engine.cachedVectors()->size(), 2u);
    EXPECT_EQ(before->size(), 0u) << "an earlier snapshot stays as it was";
}

TEST_F(SearchIndexTest, IndexOfAMeetingWithoutSegmentsStillDropsTheCache) {
    const Meeting empty = addMeeting(*store, {});
    const Meeting other = addMeeting(*store, {"hello"});
    const auto before = engine.cachedVectors();
    store->saveEmbeddings({{store->segments(other.id)[0].id, {1, 1}}});
    engine.index(empty.id);
    EXPECT_NE(engine.cachedVectors(), before);
    EXPECT_EQ(engine.cachedVectors()->size(), 1u);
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
    const auto cacheBefore = engine.cachedVectors();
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

TEST_F(SearchIndexTest, ConcurrentFirstSearchesLoadTheCacheOnce) {
    addMeeting(*store, {"alpha", "beta"});
    engine.reindexIfNeeded();
    std::shared_ptr<const VectorCache> a;
    std::shared_ptr<const VectorCache> b;
    std::thread first([&] { a = engine.cachedVectors(); });
    std::thread second([&] { b = engine.cachedVectors(); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->size(), 2u);
}

TEST(VectorCacheTest, SimilaritiesFollowTheCosineRule) {
    std::vector<MeetingStore::StoredVector> stored;
    const std::vector<std::vector<float>> vectors{{1, 0, 0},  {0.5f, 0.5f, 0},    {0, 0, 0}, {1, 2},   {},
                                                  {-1, 0, 0}, {0.3f, 0.1f, 0.9f}, {2, 2, 2}, {1, 0, 1}};
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        stored.push_back({static_cast<std::int64_t>(i), Uuid::random(), vectors[i]});
    }
    const VectorCache cache(stored);
    const std::vector<float> query{0.2f, 0.7f, 0.1f};
    const auto similarities = cache.similarities(query);
    ASSERT_EQ(similarities.size(), vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        EXPECT_FLOAT_EQ(similarities[i], VectorMath::cosine(query, vectors[i])) << i;
    }
    EXPECT_EQ(cache.similarities(std::vector<float>{0, 0, 0}), std::vector<float>(vectors.size(), 0.0f));
}

TEST(VectorCacheTest, ALargeCacheScannedInSlicesGivesEveryEntryItsCosine) {
    std::vector<MeetingStore::StoredVector> stored;
    for (int i = 0; i < 100'003; ++i) {
        const float x = static_cast<float>(i % 97) - 48;
        // Every 1,000th vector has another length and must score 0.
        std::vector<float> vector = i % 1000 == 0 ? std::vector<float>{1, 1} : std::vector<float>{x, 1, -x / 3};
        stored.push_back({i, Uuid(), std::move(vector)});
    }
    const VectorCache cache(stored);
    const std::vector<float> query{0.5f, -0.25f, 1};
    const auto similarities = cache.similarities(query);
    ASSERT_EQ(similarities.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(similarities[i], VectorMath::cosine(query, stored[i].vector)) << i;
    }
}

}  // namespace
}  // namespace quorvel
