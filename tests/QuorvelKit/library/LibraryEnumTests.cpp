/*
 * Pins down the texts of three enums: the case name used for storage, the name shown to the user
 * and, for meeting sources, a symbol name. Tables list the expected texts, and loops check them in
 * both directions, from value to text and from case name back to value. Parsing a bad case name
 * gives nullopt, while reading bad JSON throws.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/MeetingSource.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"

namespace quorvel {
namespace {

// One text with the answer expected from each of the three parsers. An empty optional means that
// parser must refuse the text, so a row also shows that a name from one enum is not accepted by
// the others.
struct CaseNameRow {
    const char* text;
    std::optional<MeetingSource> source;
    std::optional<ProcessingStatus> status;
    std::optional<InsightsOrigin> origin;
};

TEST(LibraryEnums, ConstructFromExactCaseNamesOnly) {
    // Near misses stand beside the real names: a changed capital, the display name, a trailing
    // space and the empty text. "iphone" parses and "iPhone" does not, so there is no case folding
    // and no trimming.
    const std::vector<CaseNameRow> rows = {
        {"recorded", MeetingSource::recorded, std::nullopt, std::nullopt},
        {"Recorded", std::nullopt, std::nullopt, std::nullopt},
        {"Recorded on This Computer", std::nullopt, std::nullopt, std::nullopt},
        {"iphone", MeetingSource::iphone, std::nullopt, std::nullopt},
        {"iPhone", std::nullopt, std::nullopt, std::nullopt},
        {"ready", std::nullopt, ProcessingStatus::ready, std::nullopt},
        {"Ready", std::nullopt, std::nullopt, std::nullopt},
        {"waitingForModels", std::nullopt, ProcessingStatus::waitingForModels, std::nullopt},
        {"waitingformodels", std::nullopt, std::nullopt, std::nullopt},
        {"onDevice", std::nullopt, std::nullopt, InsightsOrigin::onDevice},
        {"On-device", std::nullopt, std::nullopt, std::nullopt},
        {"claude", std::nullopt, std::nullopt, InsightsOrigin::claude},
        {"claude ", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fromMeetingSourceCaseName(row.text), row.source) << row.text;
        EXPECT_EQ(fromProcessingStatusCaseName(row.text), row.status) << row.text;
        EXPECT_EQ(fromInsightsOriginCaseName(row.text), row.origin) << row.text;
    }
}

TEST(LibraryEnums, MeetingSourceTexts) {
    struct Row {
        MeetingSource source;
        const char* caseName;
        const char* displayName;
        const char* symbolName;
    };
    // The rows must follow the declaration order of the enum, because the loop compares them with
    // allMeetingSources by index.
    const std::vector<Row> rows = {
        {MeetingSource::recorded, "recorded", "Recorded on This Computer", "record.circle"},
        {MeetingSource::imported, "imported", "Imported", "square.and.arrow.down"},
        {MeetingSource::iphone, "iphone", "From iPhone", "iphone"},
        {MeetingSource::sample, "sample", "Sample", "sparkles"},
    };
    // Stops the test here if the sizes differ, since the loop uses one index for both lists. A
    // source added to allMeetingSources needs a row as well.
    ASSERT_EQ(allMeetingSources.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allMeetingSources[i], row.source) << "all cases in declaration order";
        EXPECT_EQ(caseName(row.source), row.caseName);
        EXPECT_EQ(displayName(row.source), row.displayName);
        EXPECT_EQ(symbolName(row.source), row.symbolName);
        // The written name must parse back to the same source, or a stored value could not be read
        // again.
        EXPECT_EQ(fromMeetingSourceCaseName(caseName(row.source)), row.source);
    }
}

TEST(LibraryEnums, ProcessingStatusTextsAndProgress) {
    struct Row {
        ProcessingStatus status;
        const char* caseName;
        const char* displayName;
        bool inProgress;
    };
    // Waiting counts as being in progress, so queued and waitingForModels are true; only ready and
    // failed, where processing has ended, are false.
    const std::vector<Row> rows = {
        {ProcessingStatus::queued, "queued", "Waiting to start", true},
        {ProcessingStatus::waitingForModels, "waitingForModels", "Waiting for speech models", true},
        {ProcessingStatus::transcribing, "transcribing", "Transcribing", true},
        {ProcessingStatus::identifyingSpeakers, "identifyingSpeakers", "Identifying speakers", true},
        {ProcessingStatus::indexing, "indexing", "Indexing for search", true},
        {ProcessingStatus::summarizing, "summarizing", "Writing summary", true},
        {ProcessingStatus::ready, "ready", "Ready", false},
        {ProcessingStatus::failed, "failed", "Needs attention", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(caseName(row.status), row.caseName);
        EXPECT_EQ(displayName(row.status), row.displayName);
        EXPECT_EQ(isInProgress(row.status), row.inProgress) << row.caseName;
        EXPECT_EQ(fromProcessingStatusCaseName(caseName(row.status)), row.status);
    }
}

TEST(LibraryEnums, InsightsOriginTexts) {
    // The case name and the display name are close but not interchangeable: "On-device" and
    // "Claude" are both refused as case names.
    EXPECT_EQ(caseName(InsightsOrigin::onDevice), "onDevice");
    EXPECT_EQ(displayName(InsightsOrigin::onDevice), "On-device");
    EXPECT_EQ(caseName(InsightsOrigin::claude), "claude");
    EXPECT_EQ(displayName(InsightsOrigin::claude), "Claude");
}

TEST(LibraryEnums, JsonIsTheCaseNameAndAnythingElseFails) {
    // JSON holds the case name as a string, not the number of the enumerator, so reordering an
    // enum leaves stored JSON readable.
    EXPECT_EQ(nlohmann::json(MeetingSource::iphone), "iphone");
    EXPECT_EQ(nlohmann::json(ProcessingStatus::identifyingSpeakers), "identifyingSpeakers");
    EXPECT_EQ(nlohmann::json(InsightsOrigin::onDevice), "onDevice");
    EXPECT_EQ(nlohmann::json("sample").get<MeetingSource>(), MeetingSource::sample);
    EXPECT_EQ(nlohmann::json("failed").get<ProcessingStatus>(), ProcessingStatus::failed);
    EXPECT_EQ(nlohmann::json("claude").get<InsightsOrigin>(), InsightsOrigin::claude);
    // Covers a wrong capital, a number, null and an array around a valid source name. The array is
    // refused although its content would parse alone, and null does not fall back to a default
    // value.
    for (const nlohmann::json& bad :
         {nlohmann::json("Sample"), nlohmann::json(1), nlohmann::json(nullptr), nlohmann::json::array({"sample"})}) {
        EXPECT_THROW(bad.get<MeetingSource>(), nlohmann::json::exception) << bad.dump();
        EXPECT_THROW(bad.get<ProcessingStatus>(), nlohmann::json::exception) << bad.dump();
        EXPECT_THROW(bad.get<InsightsOrigin>(), nlohmann::json::exception) << bad.dump();
    }
}

}  // namespace
}  // namespace quorvel
