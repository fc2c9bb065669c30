/*
 * Checks how meeting insights are produced on the device and how InsightsService chooses between
 * that result and a remote one. A fake remote generator returns or throws whatever a test hands it
 * and counts its calls, so the tests can tell a skipped remote from a failed one. Where the
 * service should stay on the device, its result is compared with a fresh run of
 * LocalInsightsGenerator over the same transcript. A note explaining the fallback is expected just
 * when the remote was tried and gave nothing usable.
 */
#include "QuorvelKit/text/InsightsService.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {
namespace {

using ::testing::IsEmpty;
using ::testing::Optional;

// Lines start 10 seconds apart and last 8, so three texts start at 0, 10 and 20. The first line is
// Ana's and later ones are Ben's, though they share the key S1.
MeetingTranscript meeting(std::vector<std::string> texts) {
    MeetingTranscript result{"Planning", Date(1741787400), 1800, {}};
    double start = 0;
    for (auto& text : texts) {
        result.lines.push_back({start, start + 8, "S1", start == 0 ? "Ana" : "Ben", std::move(text), {}});
        start += 10;
    }
    return result;
}

// The wording matters: the first line must yield exactly one decision and the second exactly one
// action item, because a test below checks those counts and the summary's closing sentence.
MeetingTranscript withSpeech() {
    return meeting({"We decided to move the launch to March after the pricing review.",
                    "I'll send the revised budget by Friday.",
                    "The pricing review showed the premium tier sells better than expected."});
}

// A remote generator that does what the test tells it and counts its calls.
class FakeRemote final : public RemoteInsightsGenerating {
public:
    explicit FakeRemote(std::function<MeetingInsights()> behaviour) : behaviour_(std::move(behaviour)) {}

    // The call is counted before the behaviour runs, so a behaviour that throws still counts as a
    // call. The transcript and the stop token are ignored.
    MeetingInsights generate(const MeetingTranscript&, std::stop_token) const override {
        ++calls;
        return behaviour_();
    }

    // Mutable because generate is const in the interface, yet has to count.
    mutable std::atomic<int> calls{0};

private:
    std::function<MeetingInsights()> behaviour_;
};

// The entries are marked as remote and don't occur in withSpeech(), so a mix-up with on-device
// results would show in the comparisons. Tests vary just the summary, since that decides whether
// the service accepts the response.
MeetingInsights remoteInsights(std::string summary) {
    return {std::move(summary),
            {{"Remote point", 12}},
            {"remote topic"},
            {{"Remote decision", 3}},
            {{"Remote task", "Ana", "S1", Date(1741900000), "by Friday", 4}},
            InsightsOrigin::claude};
}

// Runs the local generator again and compares field by field, which relies on it giving equal
// output for equal input. The note isn't checked here, because it differs between callers: absent
// without a remote, present after a failure.
void expectOnDevice(const InsightsResult& result, const MeetingTranscript& transcript) {
    const auto local = LocalInsightsGenerator{}.generate(transcript);
    EXPECT_EQ(result.insights.origin, InsightsOrigin::onDevice);
    EXPECT_EQ(result.insights.summary, local.summary);
    EXPECT_EQ(result.insights.keyPoints, local.keyPoints);
    EXPECT_EQ(result.insights.topics, local.topics);
    EXPECT_EQ(result.insights.decisions, local.decisions);
    EXPECT_EQ(result.insights.actionItems, local.actionItems);
}

// The generator must pass its own extracted decisions and action items on to the summarizer, since
// the summary ends by counting them. The sizes are asserted first, so that a change in extraction
// stops the test there instead of surfacing as a puzzling summary mismatch.
TEST(LocalInsightsGeneratorTests, CombinesTheExtractorsAndTheSummarizer) {
    const auto transcript = withSpeech();
    const auto insights = LocalInsightsGenerator{}.generate(transcript);
    EXPECT_EQ(insights.origin, InsightsOrigin::onDevice);
    EXPECT_EQ(insights.decisions, DecisionExtractor::extract(transcript));
    EXPECT_EQ(insights.actionItems, ActionItemExtractor{}.extract(transcript));
    ASSERT_EQ(insights.decisions.size(), 1U);
    ASSERT_EQ(insights.actionItems.size(), 1U);
    const auto summary = ExtractiveSummarizer{}.summarize(transcript, insights.decisions, insights.actionItems);
    EXPECT_EQ(insights.summary, summary.summary);
    EXPECT_THAT(insights.summary, ::testing::EndsWith(" 1 decision and 1 action item captured."));
    EXPECT_EQ(insights.keyPoints, summary.keyPoints);
    EXPECT_EQ(insights.topics, summary.topics);
}

// Fillers and bare punctuation must give empty lists, just as a transcript without lines does. The
// summary text is left unchecked here.
TEST(LocalInsightsGeneratorTests, EmptyAndNoiseOnlyTranscripts) {
    for (const auto& transcript :
         {MeetingTranscript{}, meeting({"Um, uh, yeah.", "### ... !!!", "Okay, right, sure."})}) {
        const auto insights = LocalInsightsGenerator{}.generate(transcript);
        EXPECT_THAT(insights.keyPoints, IsEmpty());
        EXPECT_THAT(insights.decisions, IsEmpty());
        EXPECT_THAT(insights.actionItems, IsEmpty());
    }
}

TEST(InsightsServiceTests, WithoutRemoteGivesOnDeviceInsightsAndNoNote) {
    const auto transcript = withSpeech();
    const auto result = InsightsService{}.generate(transcript);
    expectOnDevice(result, transcript);
    EXPECT_EQ(result.note, std::nullopt);
}

// Lines that hold nothing but whitespace count as no speech, the same as having no lines. The
// service then answers with a fixed sentence and no note, since nothing failed.
TEST(InsightsServiceTests, TranscriptWithoutSpeechNeverCallsTheRemote) {
    const auto remote = std::make_shared<FakeRemote>([] { return remoteInsights("Remote"); });
    for (const auto& transcript : {MeetingTranscript{}, meeting({" ", "\n\t"})}) {
        const auto result = InsightsService{{}, remote}.generate(transcript);
        EXPECT_EQ(result.insights.summary, "No speech was detected in this recording.");
        EXPECT_EQ(result.insights.origin, InsightsOrigin::onDevice);
        EXPECT_EQ(result.note, std::nullopt);
    }
    // Checked after the loop, so it covers both transcripts.
    EXPECT_EQ(remote->calls, 0);
}

// The spaces and the line break around the summary must survive: the service may look past
// whitespace to decide whether a summary is empty, but it must not trim what it returns.
TEST(InsightsServiceTests, RemoteSuccessIsReturnedUnchanged) {
    const auto remote = std::make_shared<FakeRemote>([] { return remoteInsights("  Remote summary.\n"); });
    const auto result = InsightsService{{}, remote}.generate(withSpeech());
    const auto expected = remoteInsights("  Remote summary.\n");
    EXPECT_EQ(remote->calls, 1);
    EXPECT_EQ(result.insights.summary, expected.summary);
    EXPECT_EQ(result.insights.keyPoints, expected.keyPoints);
    EXPECT_EQ(result.insights.topics, expected.topics);
    EXPECT_EQ(result.insights.decisions, expected.decisions);
    EXPECT_EQ(result.insights.actionItems, expected.actionItems);
    EXPECT_EQ(result.insights.origin, InsightsOrigin::claude);
    EXPECT_EQ(result.note, std::nullopt);
}

// Empty lists are a valid answer, for instance for a meeting without decisions; it is a blank
// summary that triggers the fallback.
TEST(InsightsServiceTests, RemoteWithEmptyListsButASummaryIsAccepted) {
    const auto remote =
        std::make_shared<FakeRemote>([] { return MeetingInsights{"Short.", {}, {}, {}, {}, InsightsOrigin::claude}; });
    const auto result = InsightsService{{}, remote}.generate(withSpeech());
    EXPECT_EQ(result.insights.summary, "Short.");
    EXPECT_THAT(result.insights.actionItems, IsEmpty());
    EXPECT_EQ(result.note, std::nullopt);
}

// The behaviour either returns insights the service must reject or throws. The note is the full
// text expected, with the reason in parentheses.
struct FailureCase {
    std::string name;
    std::function<MeetingInsights()> behaviour;
    std::string note;
};

class InsightsServiceFailureTests : public ::testing::TestWithParam<FailureCase> {};

// One call is expected even though it fails, so the service must not retry. The fallback must
// equal a purely local run, with nothing kept from the remote response.
TEST_P(InsightsServiceFailureTests, FallsBackToOnDeviceInsightsWithANote) {
    const auto remote = std::make_shared<FakeRemote>(GetParam().behaviour);
    const auto transcript = withSpeech();
    const auto result = InsightsService{{}, remote}.generate(transcript);
    EXPECT_EQ(remote->calls, 1);
    expectOnDevice(result, transcript);
    EXPECT_THAT(result.note, Optional(GetParam().note));
}

// The blank summary includes U+3000, the ideographic space, so the emptiness test has to know
// Unicode whitespace and not just ASCII. The throwing lambdas spell out their return type because
// it would otherwise be deduced as void, which doesn't convert to the behaviour's function type.
// Both kinds of exception put their own message into the note.
INSTANTIATE_TEST_SUITE_P(
    Failures, InsightsServiceFailureTests,
    ::testing::Values(
        FailureCase{"EmptySummary", [] { return remoteInsights(" \n\t\u3000"); },
                    "Claude couldn't write this summary (the response was empty), so Quorvel used its on-device "
                    "summary."},
        FailureCase{"UserFacingError",
                    []() -> MeetingInsights { throw UserFacingError("Claude returned an error (529): Overloaded"); },
                    "Claude couldn't write this summary (Claude returned an error (529): Overloaded), so Quorvel used "
                    "its on-device summary."},
        FailureCase{"OtherError", []() -> MeetingInsights { throw std::runtime_error("the connection was lost"); },
                    "Claude couldn't write this summary (the connection was lost), so Quorvel used its on-device "
                    "summary."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
