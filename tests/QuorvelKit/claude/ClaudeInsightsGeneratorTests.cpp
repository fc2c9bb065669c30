#include "QuorvelKit/claude/ClaudeInsightsGenerator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <unicode/gregocal.h>

#include "ClaudeServer.hpp"
#include "support/IcuDefaults.hpp"

namespace quorvel {
namespace {

using claude_testing::errorOf;

// 2026-03-06 02:00 UTC: still Thursday the 5th in New York.
const Date meetingDate(1772762400);

TranscriptLine line(double start, std::string key, std::string name, std::string text) {
    return {start, start + 1, std::move(key), std::move(name), std::move(text), {}};
}

std::unique_ptr<icu::Calendar> newYorkCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("America/New_York"),
                                                             icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// Midnight of a day in New York.
Date newYorkMidnight(int year, int month, int day) {
    auto calendar = newYorkCalendar();
    calendar->clear();
    calendar->set(year, month - 1, day);
    UErrorCode status = U_ZERO_ERROR;
    return Date(calendar->getTime(status) / 1000.0);
}

std::string reply(const nlohmann::json& fields) {
    nlohmann::json json = {{"summary", "A summary."},
                           {"key_points", nlohmann::json::array()},
                           {"topics", nlohmann::json::array()},
                           {"decisions", nlohmann::json::array()},
                           {"action_items", nlohmann::json::array()}};
    for (const auto& [key, value] : fields.items()) {
        if (value.is_null()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
    }
    return json.dump();
}

nlohmann::json action(nlohmann::json fields) {
    nlohmann::json json = {{"task", "do it"},
                           {"owner", nullptr},
                           {"due_phrase", nullptr},
                           {"due_date", nullptr},
                           {"timestamp_seconds", 1}};
    if (fields.is_object()) json.update(fields);
    return json;
}

class ClaudeInsightsGeneratorTest : public claude_testing::ClaudeServer {
protected:
    testing::IcuDefaults defaults{"en_US", "America/New_York"};
    MeetingTranscript transcript{"Budget \"review\"",
                                 meetingDate,
                                 600,
                                 {line(12.5, "S1", "Ann", "Let's start."), line(12.49, "S2", "ann", "Sure."),
                                  line(-0.4, "S3", "Ann", "Again."), line(30, "S4", "Bob", "I'll send the deck.")}};

    ClaudeInsightsGenerator generator() const { return ClaudeInsightsGenerator(client(), *newYorkCalendar()); }

    MeetingInsights generateFrom(const std::string& replyText) {
        replyWithText(replyText);
        return generator().generate(transcript);
    }
};

TEST_F(ClaudeInsightsGeneratorTest, SendsThePromptSystemTextAndSchema) {
    generateFrom(reply({}));
    const auto body = nlohmann::json::parse(lastRequestBody());

    EXPECT_EQ(body["system"], ClaudeInsightsGenerator::systemPrompt);
    EXPECT_EQ(std::string(ClaudeInsightsGenerator::systemPrompt).substr(0, 46),
              "You write meeting notes from a transcript. Use");
    EXPECT_EQ(body["messages"][0]["content"],
              "Meeting title: Budget \"review\"\n"
              "Meeting date: 2026-03-06 (Thursday)\n"
              "Speakers: Ann, ann, Bob\n"
              "\n"
              "Transcript (seconds | speaker | text):\n"
              "13 | Ann | Let's start.\n"
              "12 | ann | Sure.\n"
              "0 | Ann | Again.\n"
              "30 | Bob | I'll send the deck.");
    const std::string timed =
        R"({"additionalProperties":false,"properties":{"text":{"type":"string"},"timestamp_seconds":{"type":"number"}},"required":["text","timestamp_seconds"],"type":"object"})";
    const std::string schema =
        R"({"additionalProperties":false,"properties":{"action_items":{"items":{"additionalProperties":false,"properties":{"due_date":{"anyOf":[{"format":"date","type":"string"},{"type":"null"}]},"due_phrase":{"anyOf":[{"type":"string"},{"type":"null"}]},"owner":{"anyOf":[{"type":"string"},{"type":"null"}]},"task":{"type":"string"},"timestamp_seconds":{"type":"number"}},"required":["task","owner","due_phrase","due_date","timestamp_seconds"],"type":"object"},"type":"array"},"decisions":{"items":)" +
        timed + R"(,"type":"array"},"key_points":{"items":)" + timed +
        R"(,"type":"array"},"summary":{"description":"3-5 sentence overview of the meeting.","type":"string"},"topics":{"items":{"type":"string"},"type":"array"}},"required":["summary","key_points","topics","decisions","action_items"],"type":"object"})";
    EXPECT_EQ(ClaudeInsightsGenerator::timedItemSchema().dump(), timed);
    EXPECT_EQ(body["output_config"]["format"]["schema"].dump(), schema);
}

TEST_F(ClaudeInsightsGeneratorTest, PromptEdgeCases) {
    const MeetingTranscript empty{"", Date(0), 0, {}};
    EXPECT_EQ(
        ClaudeInsightsGenerator::prompt(empty),
        "Meeting title: \nMeeting date: 1970-01-01 (Wednesday)\nSpeakers: \n\nTranscript (seconds | speaker | text):");
    const MeetingTranscript odd{"T",
                                Date(-86400.5),
                                0,
                                {line(std::numeric_limits<double>::quiet_NaN(), "S1", "", "x"),
                                 line(-2.5, "S1", "", "y"), line(1e15, "S1", "", "z")}};
    EXPECT_EQ(ClaudeInsightsGenerator::prompt(odd),
              "Meeting title: T\nMeeting date: 1969-12-30 (Tuesday)\nSpeakers: \n\n"
              "Transcript (seconds | speaker | text):\n0 |  | x\n-3 |  | y\n1000000000000000 |  | z");
}

TEST_F(ClaudeInsightsGeneratorTest, OwnersBecomeSpeakerKeys) {
    const auto insights = generateFrom(reply({{"action_items",
                                               {action({{"owner", "ANN "}}), action({{"owner", "Zed"}}),
                                                action({{"owner", "  "}}), action({}), action({{"owner", "bob"}})}}}));
    ASSERT_EQ(insights.actionItems.size(), 5u);
    EXPECT_EQ(insights.actionItems[0].owner, "ANN");
    EXPECT_EQ(insights.actionItems[0].ownerSpeakerKey, "S1");
    EXPECT_EQ(insights.actionItems[1].owner, "Zed");
    EXPECT_EQ(insights.actionItems[1].ownerSpeakerKey, std::nullopt);
    EXPECT_EQ(insights.actionItems[2].owner, std::nullopt);
    EXPECT_EQ(insights.actionItems[3].owner, std::nullopt);
    EXPECT_EQ(insights.actionItems[3].ownerSpeakerKey, std::nullopt);
    EXPECT_EQ(insights.actionItems[4].ownerSpeakerKey, "S4");
}

TEST_F(ClaudeInsightsGeneratorTest, AnOwnerIsTheSpeakerWhoseNameDiffersOnlyInTheCaseOfItsIs) {
    const MeetingTranscript turkish{
        "Bütçe", meetingDate, 60, {line(1, "S1", "Işık", "Raporu ben yazarım."), line(2, "S2", "İlker", "Tamam.")}};
    const auto insights = ClaudeInsightsGenerator::insights(
        reply({{"action_items", {action({{"owner", "IŞIK"}}), action({{"owner", "ilker"}})}}}), turkish,
        *newYorkCalendar());
    ASSERT_EQ(insights.actionItems.size(), 2u);
    EXPECT_EQ(insights.actionItems[0].ownerSpeakerKey, "S1");
    EXPECT_EQ(insights.actionItems[1].ownerSpeakerKey, "S2");
}

TEST_F(ClaudeInsightsGeneratorTest, DueDatesAndPhrases) {
    struct Case {
        nlohmann::json fields;
        std::optional<Date> dueDate;
        std::optional<std::string> duePhrase;
    };
    const std::vector<Case> cases = {
        {{{"due_date", "2026-03-10"}, {"due_phrase", "tomorrow"}}, newYorkMidnight(2026, 3, 10), "tomorrow"},
        {{{"due_phrase", " tomorrow "}}, newYorkMidnight(2026, 3, 6), "tomorrow"},
        {{}, std::nullopt, std::nullopt},
        {{{"due_date", "next Friday"}}, std::nullopt, std::nullopt},
        {{{"due_date", "2026-02-30"}, {"due_phrase", "tomorrow"}}, newYorkMidnight(2026, 3, 6), "tomorrow"},
        {{{"due_date", "2026-03-10T12:00"}}, std::nullopt, std::nullopt},
        {{{"due_phrase", "   "}}, std::nullopt, std::nullopt},
        {{{"due_phrase", "soonish"}}, std::nullopt, "soonish"},
    };
    for (const Case& test : cases) {
        const auto insights = generateFrom(reply({{"action_items", {action(test.fields)}}}));
        ASSERT_EQ(insights.actionItems.size(), 1u);
        EXPECT_EQ(insights.actionItems[0].dueDate, test.dueDate) << test.fields.dump();
        EXPECT_EQ(insights.actionItems[0].duePhrase, test.duePhrase) << test.fields.dump();
    }
}

TEST_F(ClaudeInsightsGeneratorTest, TasksAreTrimmedAndCapitalized) {
    const auto insights = generateFrom(reply({{"action_items",
                                               {action({{"task", "  send the deck "}}), action({{"task", " \n "}}),
                                                action({{"task",
                                                         "\xC3\x9F"
                                                         "ig"}}),
                                                action({{"task", "e\xCC\x81t\xC3\xA9"}})}}}));
    ASSERT_EQ(insights.actionItems.size(), 3u);
    EXPECT_EQ(insights.actionItems[0].text, "Send the deck");
    EXPECT_EQ(insights.actionItems[1].text, "SSig");
    EXPECT_EQ(insights.actionItems[2].text, "E\xCC\x81t\xC3\xA9");
}

TEST_F(ClaudeInsightsGeneratorTest, ListsSummaryTimestampsAndOrigin) {
    const auto insights = generateFrom(reply({
        {"summary", "  We met. \n"},
        {"key_points",
         {{{"text", " "}, {"timestamp_seconds", -3}},
          {{"text", ""}, {"timestamp_seconds", 4}},
          {{"text", "Point"}, {"timestamp_seconds", 0}},
          {{"text", "Late"}, {"timestamp_seconds", 9000}}}},
        {"topics", {"a", "", "b", "c", "d", "e", "f", "g"}},
        {"decisions", {{{"text", "Ship it"}, {"timestamp_seconds", 12.5}}, {{"text", ""}, {"timestamp_seconds", 1}}}},
        {"action_items", {action({{"timestamp_seconds", -1}})}},
        {"ignored_extra", true},
    }));
    EXPECT_EQ(insights.summary, "We met.");
    EXPECT_EQ(insights.keyPoints, (std::vector<KeyPoint>{{" ", 0}, {"Point", 0}, {"Late", 600}}));
    EXPECT_EQ(insights.topics, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(insights.decisions, (std::vector<DecisionDraft>{{"Ship it", 12.5}}));
    ASSERT_EQ(insights.actionItems.size(), 1u);
    EXPECT_EQ(insights.actionItems[0].timestamp, 0);
    EXPECT_EQ(insights.origin, InsightsOrigin::claude);
}

TEST_F(ClaudeInsightsGeneratorTest, MalformedRepliesAreDecodingErrorsInOurOwnWords) {
    const std::string cutOff = R"({"summary":"your key is )" + claude_testing::plausibleKey + " and more";
    struct Case {
        std::string reply;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {reply({{"topics", nullptr}}), R"(member "topics" is missing)"},
        {reply({{"summary", 5}}), R"(member "summary": expected a string, found number)"},
        {reply({{"key_points", {{{"text", "x"}}}}}), R"(member "timestamp_seconds" is missing)"},
        {reply({{"action_items", {action({{"timestamp_seconds", "1"}})}}}),
         R"(member "timestamp_seconds": expected a number, found string)"},
        {reply({{"action_items", {action({{"owner", 3}})}}}), R"(member "owner": expected a string, found number)"},
        {reply({{"topics", {"a", 1}}}), R"(member "topics": expected a string, found number)"},
        {"not json at all", "not JSON: unexpected text at byte 2"},
        {"[]", "expected an object, found array"},
        // The parser's own message would quote the cut-off text, key and all.
        {cutOff, "not JSON: it breaks off after byte " + std::to_string(cutOff.size())},
        {"", "not JSON: the reply is empty"},
        {claude_testing::storedReply("reply-with-number-out-of-range.json"), "a number in it is out of range"},
        {R"({"summary":"A summary.","key_points":)" + claude_testing::deeplyNested() +
             R"(,"topics":[],"decisions":[],"action_items":[]})",
         "it is nested more than 64 levels deep"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(errorOf([&] { ClaudeInsightsGenerator::insights(test.reply, transcript, *newYorkCalendar()); }),
                  LLMError::decoding(test.detail))
            << test.reply;
    }
    replyWithText(cutOff);
    EXPECT_EQ(errorOf([&] { generator().generate(transcript); }),
              LLMError::decoding("not JSON: it breaks off after byte " + std::to_string(cutOff.size())));
}

TEST_F(ClaudeInsightsGeneratorTest, AMissingOrNullOwnerIsNone) {
    nlohmann::json withoutOwner = action({});
    withoutOwner.erase("owner");
    withoutOwner.erase("due_phrase");
    withoutOwner.erase("due_date");
    const auto insights = generateFrom(reply({{"action_items", {withoutOwner}}}));
    ASSERT_EQ(insights.actionItems.size(), 1u);
    EXPECT_EQ(insights.actionItems[0],
              (ActionItemDraft{"Do it", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1}));
}

TEST_F(ClaudeInsightsGeneratorTest, ClientErrorsPassThrough) {
    replyWith(429, R"({"error":{"message":"slow down"}})");
    EXPECT_EQ(errorOf([&] { generator().generate(transcript); }), LLMError::http(429, "slow down"));
    const ClaudeInsightsGenerator noKey(client(configuration("")), *newYorkCalendar());
    EXPECT_EQ(errorOf([&] { noKey.generate(transcript); }), LLMError::missingKey());
}

TEST_F(ClaudeInsightsGeneratorTest, WorksThroughItsContract) {
    replyWithText(reply({{"summary", "Remote."}}));
    const std::unique_ptr<RemoteInsightsGenerating> remote = std::make_unique<ClaudeInsightsGenerator>(generator());
    EXPECT_EQ(remote->generate(transcript).summary, "Remote.");
}

}  // namespace
}  // namespace quorvel
