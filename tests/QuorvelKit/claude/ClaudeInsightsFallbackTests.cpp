#include <gtest/gtest.h>

#include <unicode/gregocal.h>

#include "ClaudeServer.hpp"
#include "QuorvelKit/claude/ClaudeInsightsGenerator.hpp"
#include "QuorvelKit/text/InsightsService.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The insights service with the real Claude generator against the loopback API: success, and
// every failure ending in the on-device insights with a note quoting the error.
class ClaudeInsightsFallbackTest : public claude_testing::ClaudeServer {
protected:
    MeetingTranscript transcript{"Planning",
                                 Date(1772762400),
                                 120,
                                 {{0, 5, "S1", "Ann", "We decided to ship the beta on Friday.", {}},
                                  {5, 12, "S2", "Bob", "I will send the release notes to the team by Thursday.", {}},
                                  {12, 20, "S1", "Ann", "Great, let's also review the budget next week.", {}}}};

    InsightsService service(AnthropicConfiguration configuration) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en_US"), status);
        return InsightsService{LocalInsightsGenerator{},
                               std::make_shared<ClaudeInsightsGenerator>(client(std::move(configuration)), calendar)};
    }

    static std::string remoteReply(const std::string& summary) {
        return nlohmann::json{{"summary", summary},
                              {"key_points", nlohmann::json::array()},
                              {"topics", {"beta"}},
                              {"decisions", {{{"text", "Ship the beta"}, {"timestamp_seconds", 1}}}},
                              {"action_items", nlohmann::json::array()}}
            .dump();
    }
};

TEST_F(ClaudeInsightsFallbackTest, UsesClaudesInsightsWhenTheyArrive) {
    replyWithText(remoteReply("Remote summary."));
    const auto result = service(configuration()).generate(transcript);
    EXPECT_EQ(result.note, std::nullopt);
    EXPECT_EQ(result.insights.origin, InsightsOrigin::claude);
    EXPECT_EQ(result.insights.summary, "Remote summary.");
    EXPECT_EQ(result.insights.decisions, (std::vector<DecisionDraft>{{"Ship the beta", 1}}));
}

TEST_F(ClaudeInsightsFallbackTest, EveryFailureFallsBackWithItsNote) {
    // The service words an empty summary as the client words an empty reply.
    EXPECT_EQ(LLMError::emptyResponse().description(), InsightsService::emptyResult);
    const auto local = LocalInsightsGenerator{}.generate(transcript);
    struct Case {
        std::function<void()> serve;
        std::string key;
        double timeout;
        std::string description;
    };
    const std::string key = claude_testing::plausibleKey;
    const std::string cutOff = R"({"summary":"your key is )" + key + " and more";
    const std::vector<Case> cases = {
        {[&] { replyWith(429, R"({"error":{"message":"slow down"}})"); }, key, 5,
         "Claude returned an error (429): slow down"},
        {[&] { replyWith(401, "{}"); }, key, 5, "the API key was not accepted"},
        {[&] { replyWith(200, "<html>"); }, key, 5, "the response could not be read (not JSON)"},
        {[&] { replyWith(200, R"({"content":[{"type":"text","text":"x"}],"stop_reason":"max_tokens"})"); }, key, 5,
         "the response was cut off"},
        {[&] { replyWith(200, R"({"content":[],"stop_reason":"refusal"})"); }, key, 5, "Claude declined this request"},
        {[&] { replyWithText(remoteReply(" \n ")); }, key, 5, "the response was empty"},
        {[&] { replyWithText("{}"); }, key, 5, R"(the response could not be read (member "summary" is missing))"},
        {[&] { replyWithText(cutOff); }, key, 5,
         "the response could not be read (not JSON: it breaks off after byte " + std::to_string(cutOff.size()) + ")"},
        {[&] { replyWithText("ignored"); }, "", 5, "no API key is set"},
        {[&] {
             server.on("POST", "/v1/messages", [](const testing::ReceivedRequest&) {
                 return testing::ServedResponse{.body = "{}", .delay = 10s};
             });
         },
         key, 0.3, "network problem: the request timed out"},
    };
    for (const Case& test : cases) {
        test.serve();
        auto configured = configuration(test.key);
        configured.timeout = test.timeout;
        const auto result = service(configured).generate(transcript);
        ASSERT_TRUE(result.note) << test.description;
        EXPECT_EQ(*result.note, "Claude couldn't write this summary (" + test.description +
                                    "), so Quorvel used its on-device summary.");
        EXPECT_EQ(result.insights.origin, InsightsOrigin::onDevice);
        EXPECT_EQ(result.insights.summary, local.summary);
        EXPECT_EQ(result.insights.actionItems, local.actionItems);
        EXPECT_EQ(result.insights.decisions, local.decisions);
    }
}

}  // namespace
}  // namespace quorvel
