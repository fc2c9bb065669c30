/*
 * Runs one scripted dialogue from a JSON fixture through insights, search and question answering,
 * and checks what each gives back. SetUp turns the same lines into two forms: a transcript in
 * memory, which the insights test reads, and a stored meeting, which the search and answer test
 * queries. Each test gets a fresh fixture, so neither depends on the other having run.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QuorvelKit/search/AskEngine.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "QuorvelKit/text/LocalInsightsGenerator.hpp"
#include "QuorvelKit/text/TextTools.hpp"
#include "SearchTestSupport.hpp"

namespace quorvel {
namespace {

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which bytes of non-ASCII UTF-8
    // become where char is signed; hence the cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The sample meeting's written dialogue must carry everything the self-test checks, through the
// on-device insights, search and answers alone.
class SampleMeetingTest : public testing::FileStoreTest {
protected:
    void SetUp() override {
        std::ifstream file(std::string(QUORVEL_FIXTURES) + "/SampleMeeting.json");
        const auto script = nlohmann::json::parse(file);
        std::vector<std::string> texts;
        for (const auto& line : script["lines"]) {
            texts.push_back(line["text"]);
            // Speaker 1 becomes "S1" with the first name; any other number keeps its own ID but
            // gets the second name.
            transcript.lines.push_back({line["start"],
                                        line["end"],
                                        "S" + std::to_string(int(line["speaker"])),
                                        line["speaker"] == 1 ? "Daniel" : "Priya",
                                        line["text"],
                                        {}});
        }
        transcript.title = "Sample Meeting";
        transcript.duration = script["duration"];
        meeting = testing::addMeeting(*store, texts, "Sample Meeting");
        // Must follow addMeeting, which stores the segments without their vectors.
        search.reindexIfNeeded();
    }

    MeetingTranscript transcript;
    Meeting meeting;
    // Declared before ask, which is built from it: members are initialised in declaration order.
    SearchEngine search{*store, EmbedderFactory::make()};
    AskEngine ask{*store, search, nullptr};
};

TEST_F(SampleMeetingTest, GivesActionItemsADecisionAndASummary) {
    const auto insights = LocalInsightsGenerator{}.generate(transcript);
    EXPECT_GE(insights.actionItems.size(), 2u);
    EXPECT_FALSE(insights.summary.empty());
    const bool launchDecided =
        std::any_of(insights.decisions.begin(), insights.decisions.end(), [](const auto& decision) {
            // The phrase must be lower case, since the decision's text is lowered before the
            // comparison.
            return lowered(decision.text).find("public launch in march") != std::string::npos;
        });
    EXPECT_TRUE(launchDecided);
}

TEST_F(SampleMeetingTest, AnswersTheSelfTestsQuestions) {
    const auto hits = search.search("onboarding checklist", {}, 80);
    // ASSERT ends the test here, as front() on an empty vector is undefined.
    ASSERT_FALSE(hits.empty());
    EXPECT_NE(lowered(hits.front().text).find("onboarding checklist"), std::string::npos);

    const auto launch = ask.answer("When is the public launch?", {});
    ASSERT_FALSE(launch.claims.empty());
    EXPECT_NE(lowered(launch.claims.front().text).find("march"), std::string::npos) << launch.claims.front().text;
    ASSERT_FALSE(launch.claims.front().citations.empty());
    EXPECT_EQ(launch.claims.front().citations.front().meetingID, meeting.id);

    EXPECT_TRUE(ask.answer("What is the capital of France?", {}).isEmpty());
}

}  // namespace
}  // namespace quorvel
