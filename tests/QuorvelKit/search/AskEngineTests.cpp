/*
 * Follows a question through the answering engine: evidence is gathered from search, then turned
 * into claims either by a remote generator or on the device. The first fixture runs the whole path
 * over a file store with hashed vectors, while the local-answer fixture passes hand-made evidence
 * straight to the later steps. Failures in search or in the remote are expected to come back as a
 * note on the answer, not as an exception. The last test shares one store and one search engine
 * between three threads and compares their results with those taken beforehand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelKit/library/UserFacingError.hpp"
#include "QuorvelKit/search/AskEngine.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "SearchTestSupport.hpp"

namespace quorvel {
namespace {

using testing::addMeeting;
using testing::TableEmbedder;

// A remote whose reply is computed by the given function, which may also throw to play a failing
// service. It keeps the questions it receives, so a test can check the exact text sent and the
// number of calls.
class ScriptedRemote : public RemoteAnswerGenerating {
public:
    explicit ScriptedRemote(std::function<std::vector<RemoteClaim>(const std::vector<Evidence>&)> reply)
        : reply_(std::move(reply)) {}
    std::vector<RemoteClaim> answer(const std::string& question, const std::vector<Evidence>& evidence,
                                    std::stop_token) const override {
        questions.push_back(question);
        return reply_(evidence);
    }
    // Mutable because answer() is const in the interface yet has to record its call.
    mutable std::vector<std::string> questions;

private:
    std::function<std::vector<RemoteClaim>(const std::vector<Evidence>&)> reply_;
};

class AskEngineTest : public testing::FileStoreTest {
protected:
    std::shared_ptr<HashingEmbedder> embedder = std::make_shared<HashingEmbedder>(512);
    // Members are built in declaration order: the search engine needs the store and the embedder,
    // and the answering engine needs the search engine, so these lines can't be swapped.
    SearchEngine search{*store, embedder};
    AskEngine engine{*store, search, nullptr};

    Meeting budgetMeeting() {
        const Meeting meeting =
            addMeeting(*store,
                       {"Where are we on the budget?", "We agreed on forty thousand for the budget.", "Good.",
                        "Lunch is at noon today."},
                       "Planning");
        // Without this step the lines would have no vectors, and the questions would be matched by
        // keywords alone.
        search.reindexIfNeeded();
        return meeting;
    }
};

TEST_F(AskEngineTest, BlankQuestionSearchesNothing) {
    budgetMeeting();
    const auto answer = engine.answer(" \n\t", {});
    // A blank question comes back exactly as typed, whereas a question with content is returned
    // trimmed.
    EXPECT_EQ(answer.question, " \n\t");
    EXPECT_TRUE(answer.claims.empty());
    EXPECT_EQ(answer.origin, InsightsOrigin::onDevice);
    EXPECT_EQ(answer.note, std::nullopt);
}

TEST_F(AskEngineTest, EvidenceCarriesNeighboursAndNumbers) {
    const Meeting meeting = budgetMeeting();
    const auto evidence = engine.gatherEvidence("forty thousand", {}, 10);
    ASSERT_FALSE(evidence.empty());
    EXPECT_EQ(evidence[0].id, "E1");
    EXPECT_EQ(evidence[0].meetingID, meeting.id);
    EXPECT_EQ(evidence[0].meetingTitle, "Planning");
    EXPECT_EQ(evidence[0].speakerName, "Speaker 2");
    EXPECT_EQ(evidence[0].text, "We agreed on forty thousand for the budget.");
    EXPECT_EQ(evidence[0].timestamp, 1.0);
    // The line before and the line after are added in parentheses, each with its speaker, around
    // the passage itself. The passage's own text field stays free of them.
    EXPECT_EQ(evidence[0].context,
              "(Ana: Where are we on the budget?) Speaker 2: We agreed on forty thousand for the budget. (Ana: Good.)");
    const auto first = engine.gatherEvidence("where are we", {}, 10);
    ASSERT_FALSE(first.empty());
    // The opening line has no predecessor, so its context starts with the line itself and only the
    // following one is in parentheses.
    EXPECT_EQ(first[0].context,
              "Ana: Where are we on the budget? (Speaker 2: We agreed on forty thousand for the budget.)");
}

TEST_F(AskEngineTest, NoEvidenceGivesAnEmptyAnswerWithoutNote) {
    budgetMeeting();
    // Neither word occurs in the meeting. Finding nothing is a normal outcome, so it leaves no
    // note, unlike a failed search.
    const auto answer = engine.answer("  zebra xylophone  ", {});
    EXPECT_EQ(answer.question, "zebra xylophone");
    EXPECT_TRUE(answer.claims.empty());
    EXPECT_EQ(answer.note, std::nullopt);
}

TEST_F(AskEngineTest, ASearchFailureBecomesANote) {
    budgetMeeting();
    // Removing the full-text table makes the next keyword query throw inside the search, after the
    // meeting was stored and indexed normally.
    raw().execute("DROP TABLE segments_fts");
    const auto answer = engine.answer("budget", {});
    EXPECT_TRUE(answer.claims.empty());
    EXPECT_EQ(answer.origin, InsightsOrigin::onDevice);
    ASSERT_TRUE(answer.note.has_value());
    EXPECT_TRUE(answer.note->starts_with("Search failed: ")) << *answer.note;
}

TEST_F(AskEngineTest, RemoteClaimsCiteKnownPassagesOnly) {
    budgetMeeting();
    auto remote = std::make_shared<ScriptedRemote>([](const std::vector<Evidence>&) {
        // Of three claims one survives. In the first, " [e1] " and "E1" both resolve to passage E1
        // and give a single citation, while the unknown E9 is dropped. The second has blank text,
        // and the third is left without a known passage, so both are discarded.
        return std::vector<RemoteClaim>{
            {"  The budget is forty thousand. ", {" [e1] ", "E1", "E9"}}, {"   ", {"E1"}}, {"Unsupported.", {"E9"}}};
    });
    engine.remote = remote;
    const auto answer = engine.answer("  budget  ", {});
    // Comparing the whole list checks two things at once: the question was trimmed before sending,
    // and the remote was called exactly once.
    EXPECT_EQ(remote->questions, std::vector<std::string>{"budget"});
    EXPECT_EQ(answer.origin, InsightsOrigin::claude);
    EXPECT_EQ(answer.note, std::nullopt);
    ASSERT_EQ(answer.claims.size(), 1u);
    EXPECT_EQ(answer.claims[0].text, "The budget is forty thousand.");
    EXPECT_EQ(answer.claims[0].speakerName, std::nullopt);
    // Gathering again with the trimmed question yields the passages the answer was built from, so
    // the first one is the E1 the remote cited.
    const auto evidence = engine.gatherEvidence("budget", {}, 10);
    EXPECT_EQ(answer.claims[0].citations, std::vector<Citation>{evidence[0].citation()});
}

TEST_F(AskEngineTest, AnEmptyRemoteReplyIsAClaudeAnswerWithoutClaims) {
    budgetMeeting();
    // An empty reply is a valid result and must not start the on-device fallback; only an
    // exception does that, as in the next test.
    engine.remote = std::make_shared<ScriptedRemote>([](const auto&) { return std::vector<RemoteClaim>{}; });
    const auto answer = engine.answer("budget", {});
    EXPECT_EQ(answer.origin, InsightsOrigin::claude);
    EXPECT_TRUE(answer.claims.empty());
}

TEST_F(AskEngineTest, ARemoteFailureFallsBackOnDeviceWithANote) {
    budgetMeeting();
    engine.remote = std::make_shared<ScriptedRemote>(
        [](const auto&) -> std::vector<RemoteClaim> { throw UserFacingError("The service is busy."); });
    const auto answer = engine.answer("What did we agree on for the budget?", {});
    EXPECT_EQ(answer.origin, InsightsOrigin::onDevice);
    // The message of the exception is placed inside the note, so the wording shown to the user
    // depends on what the remote throws.
    EXPECT_EQ(answer.note, "Claude couldn't answer (The service is busy.), so this answer was found on-device.");
    ASSERT_FALSE(answer.claims.empty());
    EXPECT_EQ(answer.claims[0].text, "We agreed on forty thousand for the budget.");
    EXPECT_EQ(answer.claims[0].speakerName, "Speaker 2");
}

// Builds a passage whose context equals its text. The time is always 0 and the meeting is random,
// so tests tell passages apart by segment id and text. The text parameter is used twice and is
// therefore copied, not moved.
Evidence passage(std::string id, std::int64_t segmentID, std::string text) {
    return {std::move(id), Uuid::random(), "Call", Date(0), 0, segmentID, "Ana", text, text};
}

TEST(AskEngineClaimsTest, DuplicateIdsCiteOnceAndTheFirstPassageOfAnIdWins) {
    const std::vector<Evidence> evidence{passage("E1", 1, "one"), passage("E2", 2, "two"), passage("e2", 3, "dup")};
    // Ids are compared without case, spaces or brackets, so "e2", " E2" and "E2" are one id. Two
    // passages answer to it, and the earlier one, with segment 2, wins. Citations keep the order
    // of the claim, which puts E2 before E1.
    const auto claims = AskEngine::claims({{"Claim.", {"e2", " E2", "[E1]", "E2"}}}, evidence);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].citations, (std::vector<Citation>{evidence[1].citation(), evidence[0].citation()}));
}

// Answers from given passages without searching for them first. The embedder has no vectors unless
// a test plants some, so by default sentences are judged by the terms they share with the
// question.
class LocalAnswerTest : public ::testing::Test {
protected:
    std::unique_ptr<MeetingStore> store = MeetingStore::inMemory();
    std::shared_ptr<TableEmbedder> embedder = std::make_shared<TableEmbedder>();
    SearchEngine search{*store, embedder};
    AskEngine engine{*store, search, nullptr};

    std::vector<std::string> claimTexts(const std::string& question, const std::vector<Evidence>& evidence) {
        std::vector<std::string> texts;
        for (const auto& claim : engine.answerLocally(question, evidence).claims) {
            texts.push_back(claim.text);
        }
        return texts;
    }
};

TEST_F(LocalAnswerTest, ShortSentencesAndNearDuplicatesAreLeftOut) {
    // "Budget looks fine." contains the question's term but has only three words, so it is too
    // short to be a claim. The longer sentence occurs in both passages and is claimed once.
    const std::vector<Evidence> evidence{passage("E1", 1, "Budget looks fine. The budget is forty thousand dollars."),
                                         passage("E2", 2, "The budget is forty thousand dollars.")};
    EXPECT_EQ(claimTexts("How much is the budget?", evidence),
              std::vector<std::string>{"The budget is forty thousand dollars."});
}

TEST_F(LocalAnswerTest, AtMostMaxClaims) {
    const std::vector<Evidence> evidence{
        passage("E1", 1, "The launch moves to March."), passage("E2", 2, "Marketing wants the launch earlier."),
        passage("E3", 3, "Sales asked about the launch plan."), passage("E4", 4, "The launch party needs a venue.")};
    EXPECT_EQ(claimTexts("launch", evidence).size(), 3u);
    // Zero means no limit rather than no claims: all four sentences come back, where the default
    // setting stopped at three.
    engine.maxClaims = 0;
    EXPECT_EQ(claimTexts("launch", evidence).size(), 4u);
}

TEST_F(LocalAnswerTest, WithoutTermsOnlyStrongMeaningCounts) {
    embedder->table["What is it?"] = {1, 0};
    // The question's vector is {1, 0}, so the first component of each sentence vector is its
    // similarity, as both are nearly of unit length: 0.7 is enough and 0.59 is not.
    embedder->table["This sentence is strongly related."] = {0.7f, 0.714f};
    embedder->table["This sentence is weakly related."] = {0.59f, 0.807f};
    // With the score threshold out of the way, the weak sentence can only be dropped by the
    // similarity limit that applies when a question has no terms.
    engine.minimumScore = 0;
    const std::vector<Evidence> evidence{passage("E1", 1, "This sentence is weakly related."),
                                         passage("E2", 2, "This sentence is strongly related.")};
    EXPECT_EQ(claimTexts("What is it?", evidence), std::vector<std::string>{"This sentence is strongly related."});
}

TEST_F(LocalAnswerTest, AnOpenQuestionLendsItsMatchToTheLinesAfterIt) {
    const Meeting meeting =
        addMeeting(*store, {"So when is the launch happening?", "We will ship on March third.", "Sounds right to me.",
                            "Then we celebrate together.", "Another unrelated line here."});
    const auto segments = store->segments(meeting.id);
    Evidence first = passage("E1", segments[0].id, segments[0].text);
    // passage() assigns a random meeting, so the real one has to be set for the engine to find the
    // lines that follow this segment.
    first.meetingID = meeting.id;
    const auto following = engine.followingEvidence(first);
    // Four lines follow the question, but only the next three are taken. Their ids extend the id
    // of the passage they came from, E1+1 to E1+3.
    ASSERT_EQ(following.size(), 3u);
    EXPECT_EQ(following[0].id, "E1+1");
    EXPECT_EQ(following[2].id, "E1+3");
    EXPECT_EQ(following[0].speakerName, "Speaker 2");
    EXPECT_EQ(following[1].speakerName, "Ana");
    EXPECT_EQ(following[0].context, "We will ship on March third.");

    const auto answer = engine.answerLocally("When is the launch?", {first});
    ASSERT_FALSE(answer.claims.empty());
    // This line shares no word with the question and was not passed in as evidence. It wins
    // through the match of the open question before it, and the citation points at the line
    // itself, not at the question.
    EXPECT_EQ(answer.claims[0].text, "We will ship on March third.");
    EXPECT_EQ(answer.claims[0].citations[0].segmentID, segments[1].id);
}

// Runs indexing, searching and answering at the same time on one store and one search engine.
TEST(AskConcurrencyTest, IndexingWhileOthersSearchAndAsk) {
    testing::TemporaryFolder folder;
    MeetingStore store((folder.path() / "Library.sqlite").string());
    SearchEngine search(store, std::make_shared<HashingEmbedder>(256));
    std::vector<Uuid> meetings;
    for (int m = 0; m < 6; ++m) {
        std::vector<std::string> texts;
        for (int s = 0; s < 30; ++s) {
            texts.push_back("Line " + std::to_string(s) + " about the budget and the launch of product " +
                            std::to_string(m));
        }
        meetings.push_back(addMeeting(store, texts).id);
    }
    // Everything is indexed once before the threads start, so the results recorded below already
    // include the vectors.
    for (const Uuid& id : meetings) {
        search.index(id);
    }
    // Indexing again stores the same vectors, so every search and answer meanwhile must agree
    // with these.
    const auto idsOf = [](const std::vector<SearchHit>& hits) {
        std::vector<std::int64_t> ids;
        for (const auto& hit : hits) {
            ids.push_back(hit.segmentID);
        }
        return ids;
    };
    const auto textsOf = [](const AskAnswer& answer) {
        std::vector<std::string> texts;
        for (const auto& claim : answer.claims) {
            texts.push_back(claim.text);
        }
        return texts;
    };
    const auto expectedHits = idsOf(search.search("budget launch", {}, 80));
    const auto expectedClaims = textsOf(AskEngine(store, search, nullptr).answer("What about the budget?", {}));
    // Comparing against empty lists would prove little. These checks also have to come before the
    // threads start: a failed ASSERT returns from the test, and destroying a thread that was not
    // joined ends the process.
    ASSERT_FALSE(expectedHits.empty());
    ASSERT_FALSE(expectedClaims.empty());

    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread indexer([&] {
        // Three rounds over six meetings make 18 indexing calls, during which the two readers keep
        // looping until the flag is set.
        for (int round = 0; round < 3; ++round) {
            for (const Uuid& id : meetings) {
                search.index(id);
            }
        }
        done = true;
    });
    std::thread searcher([&] {
        while (!done) {
            if (idsOf(search.search("budget launch", {}, 80)) != expectedHits) {
                ++mismatches;
            }
        }
    });
    std::thread asker([&] {
        // This thread has an answering engine of its own, but the store and the search engine
        // underneath are the shared ones.
        AskEngine ask(store, search, nullptr);
        while (!done) {
            if (textsOf(ask.answer("What about the budget?", {})) != expectedClaims) {
                ++mismatches;
            }
        }
    });
    indexer.join();
    searcher.join();
    asker.join();
    // The threads only count differences; the verdict is given here, once all three have been
    // joined.
    EXPECT_EQ(mismatches, 0);
    // Six meetings of 30 lines make 180 vectors, so indexing again replaced the old ones instead
    // of adding to them.
    EXPECT_EQ(store.allEmbeddings().size(), 180u);
    // After the last round, each cached pack must carry the version the store holds for its
    // meeting, with one pack per meeting. An older version would mean the cache kept vectors from
    // before a later write.
    const auto versions = store.vectorVersions();
    for (const auto& pack : store.vectorPacks().entries()) {
        EXPECT_EQ(pack.version, versions.at(pack.meetingID));
    }
    EXPECT_EQ(store.vectorPacks().entries().size(), meetings.size());
}

}  // namespace
}  // namespace quorvel
