#include "QuorvelKit/claude/ClaudeAnswerGenerator.hpp"

#include <gtest/gtest.h>

#include "ClaudeServer.hpp"
#include "support/IcuDefaults.hpp"

namespace quorvel {
namespace {

using claude_testing::errorOf;

// 2026-03-06 02:00 UTC: the evening of March 5 in New York.
const Date meetingDate(1772762400);

Evidence evidence(std::string id, std::string title, double timestamp, std::string speaker, std::string context) {
    return {std::move(id),      Uuid::random(),      std::move(title),  meetingDate, timestamp, 7,
            std::move(speaker), "segment text only", std::move(context)};
}

class ClaudeAnswerGeneratorTest : public claude_testing::ClaudeServer {
protected:
    testing::IcuDefaults defaults{"en_US", "America/New_York"};
    std::vector<Evidence> excerpts = {evidence("E1", "Plan \"B\"", 75.9, "Ann", "We ship Friday."),
                                      evidence("E2", "Weekly", 3725, "Speaker 2", "Budget is fine.")};

    std::vector<RemoteClaim> answerFrom(const std::string& replyText) {
        replyWithText(replyText);
        return ClaudeAnswerGenerator(client()).answer("When do we ship?", excerpts);
    }
};

TEST_F(ClaudeAnswerGeneratorTest, SendsThePromptSystemTextAndSchema) {
    answerFrom(R"({"found":false,"claims":[]})");
    const auto body = nlohmann::json::parse(lastRequestBody());

    EXPECT_EQ(body["system"],
              "You answer questions about the user's own meetings using ONLY the numbered excerpts provided. Each "
              "claim must be one short sentence supported by the excerpts it cites in evidence_ids (use the ids "
              "exactly as given, like \"E2\"). Do not use outside knowledge and do not guess. If the excerpts do not "
              "answer the question, set found to false and return no claims.");
    EXPECT_EQ(body["messages"][0]["content"],
              "Question: When do we ship?\n"
              "\n"
              "Excerpts:\n"
              "[E1] \"Plan \"B\"\" (Mar 5, 2026) at 1:15, Ann: We ship Friday.\n"
              "[E2] \"Weekly\" (Mar 5, 2026) at 1:02:05, Speaker 2: Budget is fine.");
    EXPECT_EQ(
        body["output_config"]["format"]["schema"].dump(),
        R"({"additionalProperties":false,"properties":{"claims":{"items":{"additionalProperties":false,"properties":{"evidence_ids":{"items":{"type":"string"},"type":"array"},"text":{"type":"string"}},"required":["text","evidence_ids"],"type":"object"},"type":"array"},"found":{"type":"boolean"}},"required":["found","claims"],"type":"object"})");
}

TEST_F(ClaudeAnswerGeneratorTest, ReadsClaims) {
    struct Case {
        std::string reply;
        std::vector<RemoteClaim> expected;
    };
    const std::vector<Case> cases = {
        {R"({"found":true,"claims":[{"text":"Friday. ","evidence_ids":["[e1]"," E2"]},{"text":"Fine","evidence_ids":[]}],"extra":1})",
         {{"Friday. ", {"[e1]", " E2"}}, {"Fine", {}}}},
        {R"({"found":false,"claims":[{"text":"Guess","evidence_ids":["E1"]}]})", {}},
        {R"({"found":true,"claims":[]})", {}},
    };
    for (const Case& test : cases) EXPECT_EQ(answerFrom(test.reply), test.expected) << test.reply;
}

TEST_F(ClaudeAnswerGeneratorTest, MalformedRepliesAreDecodingErrors) {
    for (const std::string reply :
         {R"({"found":true})", R"({"claims":[]})", R"({"found":true,"claims":[{"text":"x","evidence_ids":"E1"}]})",
          R"({"found":"yes","claims":[]})", R"({"found":true,"claims":[{"text":"x"}]})",
          R"({"found":true,"claims":{}})", "plain words"}) {
        const auto error = errorOf([&] { answerFrom(reply); });
        ASSERT_TRUE(error) << reply;
        EXPECT_EQ(error->errorCase(), LLMError::Case::decoding) << reply;
    }
}

TEST_F(ClaudeAnswerGeneratorTest, RefusedJsonIsADecodingErrorInOurOwnWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {claude_testing::storedReply("reply-with-number-out-of-range.json"), "a number in it is out of range"},
        {R"({"found":true,"claims":)" + claude_testing::deeplyNested() + "}", "it is nested more than 64 levels deep"},
        {R"({"found":true,"claims":[{"text":"x","evidence_ids":["E1"]}],"n":-1e999})",
         "a number in it is out of range"},
    };
    for (const auto& [reply, detail] : cases) {
        EXPECT_EQ(errorOf([&] { answerFrom(reply); }), LLMError::decoding(detail)) << reply.substr(0, 80);
    }
}

TEST_F(ClaudeAnswerGeneratorTest, ClientErrorsPassThrough) {
    replyWith(200, R"({"content":[{"type":"text","text":"cut"}],"stop_reason":"max_tokens"})");
    const std::unique_ptr<RemoteAnswerGenerating> remote = std::make_unique<ClaudeAnswerGenerator>(client());
    EXPECT_EQ(errorOf([&] { remote->answer("q", excerpts); }), LLMError::truncated());
}

}  // namespace
}  // namespace quorvel
