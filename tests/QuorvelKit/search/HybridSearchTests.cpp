/*
 * Exercises the search that merges a keyword ranking with a vector ranking. It begins with the
 * static helpers that split a query and write full-text queries, then runs whole searches with
 * keywords alone, with planted vectors alone, and with both. A table embedder gives chosen vectors
 * to chosen texts, so ranks, cutoffs and scores can be computed exactly. Further tests check that
 * filters apply before candidates are counted, using one library of 1,000 meetings shared by the
 * whole suite. The last ones use hashed vectors and a file store, including Turkish letters under
 * two locales.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "SearchTestSupport.hpp"
#include "support/IcuDefaults.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using testing::addMeeting;
using testing::TableEmbedder;

struct TokensCase {
    // Used as the suffix of the test's name, so it has to be unique within its list and free of
    // spaces and punctuation.
    std::string name;
    std::string query;
    std::vector<std::string> tokens;
};

class QueryTokensTest : public ::testing::TestWithParam<TokensCase> {};

TEST_P(QueryTokensTest, KeepsLongWordsAndDigits) {
    EXPECT_EQ(SearchEngine::queryTokens(GetParam().query), GetParam().tokens);
}

// A lone letter is dropped but a lone digit is kept. Stop words and repeated words survive this
// step, because a query made only of them must still find something.
INSTANTIATE_TEST_SUITE_P(SearchEngine, QueryTokensTest,
                         ::testing::Values(TokensCase{"SingleLetter", "a", {}}, TokensCase{"Digit", "7", {"7"}},
                                           TokensCase{
                                               "StopWordsKept", "The budget review", {"the", "budget", "review"}},
                                           TokensCase{"DuplicatesKept", "go go team", {"go", "go", "team"}},
                                           TokensCase{"Punctuation", "\"budget\" (review)*", {"budget", "review"}}),
                         [](const auto& info) { return info.param.name; });

struct FullTextCase {
    std::string name;
    std::vector<std::string> keywordTokens;
    std::vector<std::string> queries;
};

class FullTextQueriesTest : public ::testing::TestWithParam<FullTextCase> {};

TEST_P(FullTextQueriesTest, QuotesEveryTerm) {
    EXPECT_EQ(SearchEngine::fullTextQueries(GetParam().keywordTokens), GetParam().queries);
}

// Terms are joined with AND for the strict pass and OR for the loose one; a single term needs just
// one query. The last term gets a prefix star when it has at least three characters, so "the" does
// and "ab" does not. "éé" takes four bytes but counts as two characters and stays exact. Quotes
// inside a term are removed, since they would end the quoted string early.
INSTANTIATE_TEST_SUITE_P(
    SearchEngine, FullTextQueriesTest,
    ::testing::Values(
        FullTextCase{"None", {}, {}}, FullTextCase{"Digit", {"7"}, {"\"7\""}},
        FullTextCase{"ShortLastTermIsExact", {"ab"}, {"\"ab\""}}, FullTextCase{"StopWordAlone", {"the"}, {"\"the\"*"}},
        FullTextCase{"TwoTerms", {"budget", "review"}, {"\"budget\" AND \"review\"*", "\"budget\" OR \"review\"*"}},
        FullTextCase{"QuotesRemoved", {"a\"b\"c", "\"\""}, {"\"abc\" AND \"\"", "\"abc\" OR \"\""}},
        FullTextCase{"PrefixCountsCharacters", {"éé"}, {"\"éé\""}}),
    [](const auto& info) { return info.param.name; });

// Keyword behaviour with an embedder that yields zeros, so no vector candidates interfere.
class KeywordSearchTest : public ::testing::Test {
protected:
    // The engine holds on to the store it is given, so the store is declared first and is
    // destroyed last.
    std::unique_ptr<MeetingStore> store = MeetingStore::inMemory();
    std::shared_ptr<TableEmbedder> embedder = std::make_shared<TableEmbedder>();
    SearchEngine engine{*store, embedder};

    std::vector<SearchHit> find(const std::string& query, const SearchFilter& filter = {}, std::size_t limit = 80) {
        return engine.search(query, filter, limit);
    }
};

TEST_F(KeywordSearchTest, BlankQueryTouchesNothing) {
    addMeeting(*store, {"budget"});
    EXPECT_TRUE(find("  \n ").empty());
    // The embedder records the texts it is asked for, so an empty list shows that a blank query
    // returns before any vector is computed.
    EXPECT_TRUE(embedder->texts().empty());
}

TEST_F(KeywordSearchTest, UserTextNeverActsAsQuerySyntax) {
    addMeeting(*store, {"budget review next week", "NEAR the AND column", "quote \" mark"});
    // These strings contain operators, column filters, prefix marks and unbalanced quotes of the
    // full-text syntax. Passed on unquoted, many of them would be errors or would change the
    // meaning of the query.
    for (const char* query :
         {"\"", "budget\"", "AND", "OR budget", "NOT", "budget*", "(budget", "text:budget", "NEAR(budget review)",
          "^budget", "budget -review", "\"\"\"", "{text} : budget", "bud\"get", "'", "d'", "+"}) {
        EXPECT_NO_THROW(find(query)) << query;
    }
    // "text" is treated as a word here, not as a column. No line contains it, so the hit comes
    // from the OR pass through "budget".
    EXPECT_EQ(find("text:budget").size(), 1u);
    EXPECT_EQ(find("NEAR").size(), 1u);
}

TEST_F(KeywordSearchTest, AVeryLongQueryStillSearches) {
    addMeeting(*store, {"budget review"});
    std::string query;
    // "budget " is seven bytes long, so the loop ends with 1,429 copies of the same word. The
    // query must still run with so many repeated terms, and with the single huge term below.
    while (query.size() < 10'000) {
        query += "budget ";
    }
    EXPECT_EQ(find(query).size(), 1u);
    EXPECT_EQ(find(std::string(10'000, 'x')).size(), 0u);
}

TEST_F(KeywordSearchTest, OnlyDigitAndStopWordQueriesStillSearch) {
    addMeeting(*store, {"We need 7 more seats", "the end", "theory class"});
    const auto digit = find("7");
    ASSERT_EQ(digit.size(), 1u);
    EXPECT_EQ(digit[0].text, "We need 7 more seats");
    // "the" alone becomes a prefix query: both "the" and "theory" match.
    EXPECT_EQ(find("the").size(), 2u);
    // The single letter yields no token, so there is nothing to look up even though "a" occurs
    // inside several words.
    EXPECT_TRUE(find("a").empty());
}

TEST_F(KeywordSearchTest, ScoresFuseRanksAndBonuses) {
    const Meeting meeting =
        addMeeting(*store, {"the budget review is done", "budget only here", "nothing else"}, "The budget review call");
    const auto hits = find("the budget review");
    ASSERT_EQ(hits.size(), 2u);
    // Pass 1 (AND) finds only the first; pass 2 (OR) adds the second at rank 1.
    EXPECT_EQ(hits[0].text, "the budget review is done");
    EXPECT_TRUE(hits[0].isPhraseMatch);
    EXPECT_TRUE(hits[0].isKeywordMatch);
    // The first keyword rank gives 1/61, the exact phrase adds 0.02, the share of query terms
    // found adds up to 0.01, and a matching title adds 0.003, about 0.0494 in total.
    EXPECT_NEAR(hits[0].score, 1.0 / 61 + 0.02 + 0.01 * 1.0 + 0.003, 1e-12);
    EXPECT_EQ(hits[1].text, "budget only here");
    EXPECT_FALSE(hits[1].isPhraseMatch);
    // The second rank gives 1/62. One of two terms is found, so coverage adds 0.005; "the" is not
    // counted among the terms. With the title bonus this makes about 0.0241, and there is no
    // phrase bonus.
    EXPECT_NEAR(hits[1].score, 1.0 / 62 + 0.01 * 0.5 + 0.003, 1e-12);
    EXPECT_EQ(hits[1].matchedWords, std::vector<std::string>{"budget"});
    EXPECT_EQ(hits[0].meetingID, meeting.id);
    EXPECT_EQ(hits[0].meetingTitle, "The budget review call");
    // The embedder returned zeros for the query, so the hit has no similarity and its score comes
    // from words alone.
    EXPECT_EQ(hits[0].similarity, 0.0f);
    EXPECT_EQ(hits[0].speakerName, "Ana");
    EXPECT_EQ(hits[1].speakerName, "Speaker 2");
}

TEST_F(KeywordSearchTest, MatchedWordsAreDistinctAndStemmed) {
    addMeeting(*store, {"Reviews and review and reviewed again"});
    const auto hits = find("review");
    ASSERT_EQ(hits.size(), 1u);
    auto words = hits[0].matchedWords;
    // The order of matched words is left open, so they are sorted first. They come back in lower
    // case as written in the line, not as the stem, while "and" is absent because it did not
    // match.
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, (std::vector<std::string>{"review", "reviewed", "reviews"}));
}

TEST_F(KeywordSearchTest, EqualScoresComeInStartOrderAndLimitCuts) {
    addMeeting(*store, {"alpha one", "alpha one"});
    const auto hits = find("alpha");
    ASSERT_EQ(hits.size(), 2u);
    // Both lines have the same text, so only their position in the meeting can decide which comes
    // first.
    EXPECT_LT(hits[0].start, hits[1].start);
    EXPECT_EQ(find("alpha", {}, 1).size(), 1u);
    EXPECT_TRUE(find("alpha", {}, 0).empty());
}

struct FilterCase {
    std::string name;
    SearchFilter filter;
    std::vector<std::string> titles;
};

// Lets a case set just the fields it needs inside the parameter list, where statements are not
// possible; the other fields keep their defaults.
template <class Set>
SearchFilter filtered(Set set) {
    SearchFilter filter;
    set(filter);
    return filter;
}

class SearchFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SearchFilterTest, RestrictsByMeeting) {
    auto store = MeetingStore::inMemory();
    SearchEngine engine(*store, std::make_shared<TableEmbedder>());
    addMeeting(*store, {"budget"}, "Early", Date(1000));
    addMeeting(*store, {"budget"}, "Late", Date(2000));
    Meeting imported = testing::makeMeeting("Imported", Date(3000));
    // The source has to be set before the meeting is inserted, which is why this one is built step
    // by step and not with addMeeting().
    imported.source = MeetingSource::imported;
    store->insert(imported);
    store->saveTranscript(imported.id, {testing::makeDraft("budget")}, {});
    std::vector<std::string> titles;
    for (const auto& hit : engine.search("budget", GetParam().filter, 80)) {
        titles.push_back(hit.meetingTitle);
    }
    // Only the set of meetings matters here, so the ranking is sorted away.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, GetParam().titles);
}

// An absent set places no restriction, whereas emplace() creates a set that is present but empty
// and admits nothing. Both ends of the date range are inclusive: the meeting at 2000 passes as the
// lower bound and as the upper bound.
INSTANTIATE_TEST_SUITE_P(
    SearchEngine, SearchFilterTest,
    ::testing::Values(FilterCase{"None", {}, {"Early", "Imported", "Late"}},
                      FilterCase{"EmptyMeetingSet", filtered([](auto& f) { f.meetingIDs.emplace(); }), {}},
                      FilterCase{"EmptySourceSet", filtered([](auto& f) { f.sources.emplace(); }), {}},
                      FilterCase{"FromInclusive", filtered([](auto& f) { f.from = Date(2000); }), {"Imported", "Late"}},
                      FilterCase{"ToInclusive", filtered([](auto& f) { f.to = Date(2000); }), {"Early", "Late"}},
                      FilterCase{"Window", filtered([](auto& f) { f.from = Date(1500), f.to = Date(2500); }), {"Late"}},
                      FilterCase{
                          "Source", filtered([](auto& f) { f.sources = {MeetingSource::imported}; }), {"Imported"}}),
    [](const auto& info) { return info.param.name; });

// Vector behaviour with planted unit vectors at chosen angles to the query.
class VectorSearchTest : public ::testing::Test {
protected:
    std::unique_ptr<MeetingStore> store = MeetingStore::inMemory();
    std::shared_ptr<TableEmbedder> embedder = std::make_shared<TableEmbedder>();
    SearchEngine engine{*store, embedder};

    // With {1, 0} as the query vector, the similarity of a planted unit vector is simply its first
    // component.
    void SetUp() override { embedder->table["query"] = {1, 0}; }

    // One segment per similarity; returns the segment ids in the same order.
    std::vector<std::int64_t> plant(const std::vector<float>& similarities) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < similarities.size(); ++i) {
            texts.push_back("line " + std::to_string(i));
        }
        const Meeting meeting = addMeeting(*store, texts);
        std::vector<MeetingStore::VectorToStore> vectors;
        std::vector<std::int64_t> ids;
        const auto segments = store->segments(meeting.id);
        for (std::size_t i = 0; i < similarities.size(); ++i) {
            const float s = similarities[i];
            // The second component completes the vector to unit length: 0.6 is paired with 0.8.
            // The similarity therefore has to lie between -1 and 1, or the square root has no real
            // value.
            vectors.push_back({segments[i].id, {s, std::sqrt(1 - s * s)}});
            ids.push_back(segments[i].id);
        }
        // Vectors are written straight to the store, so the similarities are exactly the chosen
        // ones and don't depend on the texts. Those texts share no word with "query", which keeps
        // keyword hits out.
        store->saveEmbeddings(vectors);
        return ids;
    }

    std::vector<std::int64_t> foundIDs() {
        std::vector<std::int64_t> ids;
        // The limit is far above the number of vector candidates allowed, so whatever is missing
        // was removed by the candidate rules and not by the limit.
        for (const auto& hit : engine.search("query", {}, 1000)) {
            ids.push_back(hit.segmentID);
        }
        return ids;
    }
};

TEST_F(VectorSearchTest, OnlyCandidatesWithinAQuarterOfTheBest) {
    const auto ids = plant({0.5f, 0.9f, 0.64f, 0.7f});
    // The best similarity is 0.9, which puts the cutoff between 0.64 and 0.7. The result is
    // ordered by similarity, so the second planted line comes before the fourth.
    EXPECT_EQ(foundIDs(), (std::vector<std::int64_t>{ids[1], ids[3]}));
    const auto hits = engine.search("query", {}, 10);
    EXPECT_NEAR(hits[0].similarity, 0.9f, 1e-6);
    // The vector ranking counts for 0.8 of the keyword ranking: first place gives 0.8/61 ≈ 0.0131
    // against 1/61 ≈ 0.0164.
    EXPECT_NEAR(hits[0].score, 0.8 / 61, 1e-9);
    EXPECT_FALSE(hits[0].isKeywordMatch);
}

TEST_F(VectorSearchTest, AtMost150Candidates) {
    std::vector<float> similarities;
    for (int i = 0; i < 200; ++i) {
        // The values fall in tiny steps from 0.96 to about 0.95, so all 200 pass the minimum and
        // the cutoff, and only the cap can remove any. They are already in descending order, so
        // the first 150 ids are the expected result.
        similarities.push_back(0.96f - 0.00005f * static_cast<float>(i));
    }
    const auto ids = plant(similarities);
    const auto found = foundIDs();
    EXPECT_EQ(found, std::vector<std::int64_t>(ids.begin(), ids.begin() + 150));
}

TEST_F(VectorSearchTest, BelowTheMinimumOrOfAnotherLengthNeverMatches) {
    // 0.29 is close enough to the best value, 0.31, to pass the relative cutoff, so it is the
    // fixed minimum that rejects it.
    const auto ids = plant({0.29f, 0.31f});
    const Meeting other = addMeeting(*store, {"other"});
    // This vector has three components and the query has two. They can't be compared, so the
    // segment must be passed over even though its first component is 1.
    store->saveEmbeddings({{store->segments(other.id)[0].id, {1, 0, 0}}});
    EXPECT_EQ(foundIDs(), std::vector<std::int64_t>{ids[1]});
}

TEST_F(VectorSearchTest, BothRankingsAdd) {
    embedder->table["budget"] = {1, 0};
    const Meeting meeting = addMeeting(*store, {"budget talk"}, "Call");
    store->saveEmbeddings({{store->segments(meeting.id)[0].id, {1, 0}}});
    const auto hits = engine.search("budget", {}, 10);
    ASSERT_EQ(hits.size(), 1u);
    // First place in both rankings gives 1/61 + 0.8/61, and full coverage adds 0.01, about 0.0395.
    // The title "Call" doesn't match, and a query of one word earns no phrase bonus.
    EXPECT_NEAR(hits[0].score, 1.0 / 61 + 0.8 / 61 + 0.01, 1e-9);
    EXPECT_TRUE(hits[0].isKeywordMatch);
    EXPECT_FLOAT_EQ(hits[0].similarity, 1.0f);
}

TEST_F(VectorSearchTest, DeletedSegmentsInTheCacheAreSkipped) {
    const auto ids = plant({0.9f});
    // The first search loads the vectors into the cache, so the deletion that follows meets a
    // cache that still knows the segment.
    EXPECT_EQ(foundIDs(), ids);
    store->deleteMeeting(store->segmentsByID(ids).at(ids[0]).meetingID);
    EXPECT_TRUE(foundIDs().empty());
}

// A library of 1,000 meetings in which one imported meeting, the latest, has the weakest matches:
// 999 others match the keywords better and the query vector exactly, so the one meeting ranks
// below the first 400 keyword rows and outside the vector cutoff of the whole library.
class LargeLibraryFilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    // Runs once for the suite, because storing 1,000 meetings again for each case would be slow.
    // The cases only read from the library.
    static void SetUpTestSuite() {
        // The raw pointer takes over ownership here and is deleted in TearDownTestSuite(), after
        // the last case has finished.
        store_ = MeetingStore::inMemory().release();
        embedder_ = std::make_shared<TableEmbedder>();
        embedder_->table["meaning"] = {1, 0};
        std::vector<MeetingStore::VectorToStore> vectors;
        for (int i = 0; i < 999; ++i) {
            // These dates run from 1,000,000 to 1,000,998, well before the target at 2,000,000, so
            // a lower date bound can single the target out.
            const Meeting other = addMeeting(*store_, {"budget review"}, "Other", Date(1'000'000 + i));
            vectors.push_back({store_->segments(other.id)[0].id, {1, 0}});
        }
        Meeting target = testing::makeMeeting("Target", Date(2'000'000));
        target.source = MeetingSource::imported;
        store_->insert(target);
        const auto segments = store_->saveTranscript(
            target.id,
            {testing::makeDraft("the budget for the next quarter needs one more careful review by the finance team"),
             testing::makeDraft("something else entirely")},
            {});
        // The vector belongs to the second line and the keywords are in the first, so each search
        // finds a different segment of the target. Its length is √(0.25 + 0.75) = 1 and its
        // similarity 0.5: above the minimum, but below the cutoff once exact matches are present.
        vectors.push_back({segments[1].id, {0.5f, std::sqrt(0.75f)}});
        store_->saveEmbeddings(vectors);
        targetID_ = target.id;
    }
    static void TearDownTestSuite() {
        delete store_;
        embedder_.reset();
    }

    static SearchFilter filter() {
        SearchFilter filter = GetParam().filter;
        // The cases are created before the library exists and can't know the target's id. A case
        // that wants this restriction carries a set that is present but empty, and the id is
        // filled in here.
        if (filter.meetingIDs) {
            filter.meetingIDs = {targetID_};
        }
        return filter;
    }

    static inline MeetingStore* store_ = nullptr;
    static inline std::shared_ptr<TableEmbedder> embedder_;
    static inline Uuid targetID_;
};

// Titles of the meetings hit, each once.
std::vector<std::string> hitTitles(const std::vector<SearchHit>& hits) {
    std::vector<std::string> titles;
    for (const auto& hit : hits) {
        titles.push_back(hit.meetingTitle);
    }
    std::sort(titles.begin(), titles.end());
    // unique() only removes neighbours that are equal, so the titles have to be sorted first.
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    return titles;
}

// If the filter ran after the candidates were picked, the target would already be gone: the
// keyword cap would be full of other meetings and their exact vectors would set the cutoff.
// Finding it shows that both rankings look at admitted segments only.
TEST_P(LargeLibraryFilterTest, CandidatesAreCountedAmongTheAdmittedSegmentsOnly) {
    SearchEngine engine(*store_, embedder_);
    const auto byKeyword = engine.search("budget review", filter(), 80);
    const auto byMeaning = engine.search("meaning", filter(), 80);
    EXPECT_EQ(hitTitles(byKeyword), GetParam().titles);
    EXPECT_EQ(hitTitles(byMeaning), GetParam().titles);
    if (GetParam().filter == SearchFilter{}) {
        return;  // the whole library: the caps are full before the target's turn
    }
    // A single hit is expected from each search, since the other line of the target has neither
    // the keywords nor a vector.
    ASSERT_EQ(byKeyword.size(), 1u);
    EXPECT_TRUE(byKeyword[0].isKeywordMatch);
    EXPECT_NEAR(byKeyword[0].score, 1.0 / 61 + 0.01, 1e-9);  // first keyword rank, both stems
    ASSERT_EQ(byMeaning.size(), 1u);
    EXPECT_EQ(byMeaning[0].text, "something else entirely");
    EXPECT_NEAR(byMeaning[0].similarity, 0.5f, 1e-6);
    EXPECT_NEAR(byMeaning[0].score, 0.8 / 61, 1e-9);  // first vector rank
}

// In the last case the date bound admits the whole library and the meeting set admits one meeting,
// so the result shows that the conditions are combined and must all hold.
INSTANTIATE_TEST_SUITE_P(
    SearchEngine, LargeLibraryFilterTest,
    ::testing::Values(
        FilterCase{"None", {}, {"Other"}},
        FilterCase{"Meeting", filtered([](auto& f) { f.meetingIDs.emplace(); }), {"Target"}},
        FilterCase{"Source", filtered([](auto& f) { f.sources = {MeetingSource::imported}; }), {"Target"}},
        FilterCase{"From", filtered([](auto& f) { f.from = Date(2'000'000); }), {"Target"}},
        FilterCase{
            "MeetingAndWindow", filtered([](auto& f) { f.meetingIDs.emplace(), f.to = Date(2'000'000); }), {"Target"}}),
    [](const auto& info) { return info.param.name; });

TEST(HybridSearchTest, HashingEmbedderFindsByMeaningOfSharedTermsAcrossAFileStore) {
    testing::TemporaryFolder folder;
    MeetingStore store((folder.path() / "Library.sqlite").string());
    SearchEngine engine(store, std::make_shared<HashingEmbedder>(512));
    addMeeting(store, {"We approved the marketing budget for spring.", "Lunch is at noon.",
                       "The budget needs another review."});
    engine.reindexIfNeeded();
    const auto hits = engine.search("marketing budgets", {}, 10);
    ASSERT_FALSE(hits.empty());
    // The query says "budgets" and the line "budget", so the match depends on both being reduced
    // to the same stem. The third line also has that word but lacks "marketing".
    EXPECT_EQ(hits[0].text, "We approved the marketing budget for spring.");
    EXPECT_GT(hits[0].similarity, 0.3f);
}

// Turkish pairs I with ı and İ with i: a word written with either is found by the other, in every
// locale, by the full-text passes and by meaning alike, and comes back as a matched word for highlighting.
TEST(HybridSearchTest, TheDottedAndDotlessIsAreOneLetterInEveryLocale) {
    // The matched word is expected in its folded form: in lower case, with ı and İ both written as
    // i, while other letters such as ş stay as they are. "Işık" thus comes back as "işik".
    struct Case {
        const char* text;
        const char* query;
        const char* matched;
    };
    const std::vector<Case> cases{{"Işık sistemi bozuldu", "ışık", "işik"},
                                  {"ışık yine gitti", "Işık", "işik"},
                                  {"DİYARBAKIR şubesi aradı", "diyarbakır", "diyarbakir"},
                                  {"Irmak kenarında buluşalım", "ırmak", "irmak"},
                                  {"IRMAK TAŞTI", "ırmak", "irmak"},
                                  {"İstanbul ofisi kapandı", "istanbul", "istanbul"}};
    for (const char* locale : {"en_US", "tr_TR"}) {
        testing::IcuDefaults defaults(locale, "UTC");
        testing::TemporaryFolder folder;
        MeetingStore store((folder.path() / "Library.sqlite").string());
        SearchEngine engine(store, std::make_shared<HashingEmbedder>(512));
        std::map<std::string, Uuid> meetingOf;
        // Texts are the keys, so they have to differ from each other; emplace() would silently
        // keep the first meeting for a repeated one.
        for (const Case& c : cases) meetingOf.emplace(c.text, addMeeting(store, {c.text}).id);
        engine.reindexIfNeeded();
        for (const Case& c : cases) {
            SearchFilter onlyItsMeeting;
            onlyItsMeeting.meetingIDs = std::unordered_set<Uuid>{meetingOf.at(c.text)};
            // Each query runs over the whole library and again within its own meeting, so the
            // folding is checked with and without a filter.
            for (const SearchFilter& filter : {SearchFilter{}, onlyItsMeeting}) {
                const auto hits = engine.search(c.query, filter, 10);
                // Two texts share the query "ırmak", so the expected line is looked up by its text
                // and not assumed to be the first hit.
                const auto hit = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.text == c.text; });
                // ASSERT is needed here because the checks below dereference the iterator.
                ASSERT_NE(hit, hits.end()) << c.query << " in " << locale;
                EXPECT_TRUE(hit->isKeywordMatch) << c.query << " in " << locale;
                // A keyword match alone would not reach this similarity, so the check shows that
                // the vectors of the text and the query agree as well.
                EXPECT_GE(hit->similarity, engine.minimumSimilarity) << c.query << " in " << locale;
                EXPECT_EQ(hit->matchedWords, std::vector<std::string>{c.matched}) << c.query << " in " << locale;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
