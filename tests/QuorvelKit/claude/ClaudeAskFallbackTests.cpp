#include <gtest/gtest.h>

#include "../search/SearchTestSupport.hpp"
#include "ClaudeServer.hpp"
#include "QuorvelKit/claude/ClaudeAnswerGenerator.hpp"
#include "QuorvelKit/search/AskEngine.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"

namespace quorvel {
namespace {

// The ask engine with the real Claude answer generator against the loopback API.
class ClaudeAskFallbackTest : public testing::FileStoreTest {
protected:
    testing::LoopbackServer server;
    std::shared_ptr<HashingEmbedder> embedder = std::make_shared<HashingEmbedder>(512);
    SearchEngine search{*store, embedder};

    void SetUp() override {
        testing::addMeeting(*store,
                            {"Where are we on the budget?", "We agreed on forty thousand for the budget.", "Good.",
                             "Lunch is at noon today."},
                            "Planning");
        search.reindexIfNeeded();
    }

    AskAnswer ask(const std::string& key = claude_testing::plausibleKey) {
        AnthropicConfiguration configuration{key, "m", server.baseUrl() + "/v1", "v", "low", 100, 5};
        auto client = std::make_shared<AnthropicClient>(configuration, std::make_shared<platform::HttpClient>());
        AskEngine engine(*store, search, std::make_shared<ClaudeAnswerGenerator>(client));
        return engine.answer("What budget did we agree on?", {});
    }

    void replyWith(int status, std::string body) {
        server.on("POST", "/v1/messages", [status, body](const testing::ReceivedRequest&) {
            return testing::ServedResponse{.status = status, .body = body};
        });
    }
    void replyWithText(const std::string& text) {
        replyWith(200, nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}}.dump());
    }
};

TEST_F(ClaudeAskFallbackTest, ClaimsCiteTheEvidenceClaudeNamed) {
    replyWithText(R"({"found":true,"claims":[{"text":"The budget is forty thousand.","evidence_ids":["[e1]"]}]})");
    const auto answer = ask();
    EXPECT_EQ(answer.origin, InsightsOrigin::claude);
    EXPECT_EQ(answer.note, std::nullopt);
    ASSERT_EQ(answer.claims.size(), 1u);
    EXPECT_EQ(answer.claims[0].text, "The budget is forty thousand.");
    ASSERT_EQ(answer.claims[0].citations.size(), 1u);
    EXPECT_EQ(answer.claims[0].citations[0].meetingTitle, "Planning");

    const auto prompt = nlohmann::json::parse(server.requests().back().body)["messages"][0]["content"];
    EXPECT_TRUE(prompt.get<std::string>().starts_with("Question: What budget did we agree on?\n\nExcerpts:\n[E1] "));
}

TEST_F(ClaudeAskFallbackTest, NotFoundIsAnEmptyClaudeAnswer) {
    replyWithText(R"({"found":false,"claims":[]})");
    const auto answer = ask();
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(answer.origin, InsightsOrigin::claude);
}

TEST_F(ClaudeAskFallbackTest, FailuresAnswerOnTheDeviceWithANote) {
    struct Case {
        int status;
        std::string body;
        std::string key;
        std::string description;
    };
    const std::string key = claude_testing::plausibleKey;
    const std::vector<Case> cases = {
        {500, R"({"error":{"message":"overloaded"}})", key, "Claude returned an error (500): overloaded"},
        {403, "", key, "the API key was not accepted"},
        {200, "nope", key, "the response could not be read (not JSON)"},
        {200, R"({"content":[],"stop_reason":"refusal"})", key, "Claude declined this request"},
        {200, "{}", "", "no API key is set"},
    };
    for (const Case& test : cases) {
        replyWith(test.status, test.body);
        const auto answer = ask(test.key);
        EXPECT_EQ(answer.origin, InsightsOrigin::onDevice) << test.description;
        EXPECT_EQ(answer.note,
                  "Claude couldn't answer (" + test.description + "), so this answer was found on-device.");
        EXPECT_FALSE(answer.isEmpty()) << test.description;
    }
}

}  // namespace
}  // namespace quorvel
