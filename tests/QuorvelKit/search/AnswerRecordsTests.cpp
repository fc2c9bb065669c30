/*
 * Pins down the value types an answer is built from: how a citation derives its id, which optional
 * fields vanish from the JSON, and what counts as equal. The records are built by hand, with no
 * store or engine behind them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuorvelKit/search/AskAnswer.hpp"
#include "QuorvelKit/search/Evidence.hpp"
#include "QuorvelKit/search/RemoteClaim.hpp"

namespace quorvel {
namespace {

const Uuid meeting = *Uuid::fromString("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

TEST(CitationTest, IdCountsWholeTenths) {
    // The time is multiplied by ten and cut toward zero, not rounded: 12.37 gives 123.7 and so
    // 123, and -1.26 gives -12. Values with no usable whole number of tenths, such as NaN, the
    // infinities and 1e300, become 0.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0"},
        {0.09, "0"},
        {0.1, "1"},
        {12.37, "123"},
        {99.99, "999"},
        {-1.26, "-12"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {1e300, "0"},
    };
    for (const auto& [timestamp, tenths] : cases) {
        const Citation citation{meeting, "T", Date(0), timestamp, 1};
        EXPECT_EQ(citation.id(), meeting.string() + "-" + tenths) << timestamp;
    }
}

TEST(CitationTest, JsonLeavesOutAnAbsentSegment) {
    const Citation without{meeting, "Weekly", Date(1000.5), 12.5, std::nullopt};
    const nlohmann::json json = without;
    EXPECT_FALSE(json.contains("segmentID"));
    EXPECT_EQ(json.get<Citation>(), without);

    const Citation with{meeting, "Weekly", Date(1000.5), 12.5, 42};
    EXPECT_EQ(nlohmann::json(with)["segmentID"], 42);
    EXPECT_EQ(nlohmann::json(with).get<Citation>(), with);
    // Only segmentID may be missing; this object also lacks the date, so reading it has to throw.
    EXPECT_THROW((nlohmann::json{{"meetingID", meeting}, {"meetingTitle", "x"}, {"timestamp", 1}}.get<Citation>()),
                 nlohmann::json::exception);
}

TEST(AskAnswerTest, JsonRoundTripAndEmptiness) {
    const AnswerClaim claim{Uuid::random(), "We ship Friday.", "Ann", {{meeting, "Weekly", Date(5), 1.5, 3}}};
    const AskAnswer answer{Uuid::random(),         "When?",  {claim, {Uuid::random(), "Remote", std::nullopt, {}}},
                           InsightsOrigin::claude, "a note", Date(100)};
    const nlohmann::json json = answer;
    EXPECT_EQ(json["origin"], "claude");
    // An absent speaker leaves the key out instead of writing null.
    EXPECT_FALSE(json["claims"][1].contains("speakerName"));
    EXPECT_EQ(json.get<AskAnswer>(), answer);

    AskAnswer empty = answer;
    empty.claims.clear();
    empty.note.reset();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(answer.isEmpty());
    EXPECT_FALSE(nlohmann::json(empty).contains("note"));
    EXPECT_EQ(nlohmann::json(empty).get<AskAnswer>(), empty);
    EXPECT_STREQ(AskAnswer::notFoundMessage, "I couldn't find that in your meetings.");
}

TEST(EvidenceTest, CitationAndIdentity) {
    const Evidence evidence{"E3+1", meeting, "Weekly", Date(9), 61.2, 77, "Bob", "text", "context"};
    EXPECT_EQ(evidence.citation(), (Citation{meeting, "Weekly", Date(9), 61.2, 77}));

    Evidence other = evidence;
    // Context takes part in equality, so the same passage with other surroundings is a different
    // element of the set below. The hash has to agree with that equality for the two equal copies
    // to collapse into one.
    other.context = "different";
    EXPECT_NE(other, evidence);
    const std::unordered_set<Evidence> set = {evidence, evidence, other};
    EXPECT_EQ(set.size(), 2u);
    const std::unordered_set<RemoteClaim> claims = {{"a", {"E1"}}, {"a", {"E1"}}, {"a", {"E2"}}};
    EXPECT_EQ(claims.size(), 2u);
}

}  // namespace
}  // namespace quorvel
