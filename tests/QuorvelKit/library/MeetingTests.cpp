/*
 * Checks that a meeting behaves as a plain value: equality, hashing, and the way to JSON and back.
 * Two builders give the extremes, one meeting with every optional field set and one with all of
 * them absent. The tests start from these and change one field or JSON key at a time, so that a
 * failure points at a single field.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {
namespace {

// The values are given by position, so a field added to or moved within Meeting has to be followed
// here. The three dates differ, which shows up a date read into the wrong field.
Meeting fullMeeting() {
    return Meeting{*Uuid::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                   "Weekly sync",
                   Date(1'700'000'000),
                   1800.5,
                   MeetingSource::imported,
                   "Audio/weekly.m4a",
                   "weekly.m4a",
                   ProcessingStatus::failed,
                   0.25,
                   "The audio file could not be read.",
                   "We agreed to ship.",
                   {KeyPoint{"Ship on Friday", 12.5}, KeyPoint{"Hire a designer", 300}},
                   {"release", "hiring"},
                   InsightsOrigin::claude,
                   "Written by Claude",
                   "en",
                   Date(1'700'000'100),
                   Date(1'700'000'200)};
}

// The id is random, so two calls never serve as equal meetings; a test that needs a pair copies
// one.
Meeting newRecording() {
    return Meeting{Uuid::random(),
                   "Meeting",
                   Date(1'700'000'000),
                   0,
                   MeetingSource::recorded,
                   "Audio/recording.caf",
                   std::nullopt,
                   ProcessingStatus::queued,
                   0,
                   std::nullopt,
                   std::nullopt,
                   {},
                   {},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   Date(1'700'000'000),
                   Date(1'700'000'000)};
}

TEST(Meeting, CopiesAreEqualAndHashAlike) {
    const Meeting meeting = fullMeeting();
    Meeting copy = meeting;
    EXPECT_EQ(copy, meeting);
    // Equal values must hash alike, or hashed containers would lose them.
    EXPECT_EQ(std::hash<Meeting>{}(copy), std::hash<Meeting>{}(meeting));
    copy.title = "Changed";
    EXPECT_EQ(meeting.title, "Weekly sync") << "a copy is independent";
}

TEST(Meeting, NegativeZeroEqualsZeroAndHashesAlike) {
    Meeting positive = newRecording();
    Meeting negative = positive;
    // Negative zero equals zero but has other bits, so a hash taken from the raw bits would break
    // the rule that equal meetings hash alike.
    negative.duration = -0.0;
    negative.progress = -0.0;
    EXPECT_EQ(negative, positive);
    EXPECT_EQ(std::hash<Meeting>{}(negative), std::hash<Meeting>{}(positive));
}

TEST(Meeting, DifferingInOneFieldMakesUnequal) {
    // Each entry alters one thing, and the reordered key points show that the order of a list
    // counts as well as its content.
    const std::vector<std::pair<const char*, std::function<void(Meeting&)>>> changes = {
        {"progress", [](Meeting& m) { m.progress = 0.26; }},
        {"updatedAt", [](Meeting& m) { m.updatedAt = m.updatedAt.addingSeconds(1); }},
        {"empty summary vs absent", [](Meeting& m) { m.summary.reset(); }},
        {"key point order", [](Meeting& m) { std::swap(m.keyPoints[0], m.keyPoints[1]); }},
        {"key point timestamp", [](Meeting& m) { m.keyPoints[0].timestamp = 12.6; }},
        {"topics", [](Meeting& m) { m.topics.pop_back(); }},
        {"insights origin", [](Meeting& m) { m.insightsOrigin = InsightsOrigin::onDevice; }},
        {"language absent", [](Meeting& m) { m.language.reset(); }},
        {"source", [](Meeting& m) { m.source = MeetingSource::sample; }},
        {"status", [](Meeting& m) { m.status = ProcessingStatus::ready; }},
    };
    Meeting base = fullMeeting();
    // An empty summary instead of a filled one, so that the case that resets it tells empty text
    // from no text.
    base.summary = "";
    for (const auto& [name, change] : changes) {
        Meeting changed = base;
        change(changed);
        EXPECT_NE(changed, base) << name;
    }
}

TEST(Meeting, JsonRoundTripsWithAndWithoutOptionalFields) {
    for (const Meeting& meeting : {fullMeeting(), newRecording()}) {
        const nlohmann::json json = meeting;
        EXPECT_EQ(json.get<Meeting>(), meeting);
    }
    const nlohmann::json full = fullMeeting();
    EXPECT_EQ(full.at("id"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(full.at("source"), "imported");
    EXPECT_EQ(full.at("status"), "failed");
    EXPECT_EQ(full.at("insightsOrigin"), "claude");
    // Keys come out in alphabetical order because the JSON library sorts them, and 300 is written
    // as 300.0 because timestamps are floating point.
    EXPECT_EQ(full.at("keyPoints").dump(),
              R"([{"text":"Ship on Friday","timestamp":12.5},{"text":"Hire a designer","timestamp":300.0}])");
    // Twelve required fields and six optional ones. The meeting below has none of the six, which
    // leaves 12, with its empty lists still written.
    EXPECT_EQ(full.size(), 18u);
    const nlohmann::json minimal = newRecording();
    EXPECT_EQ(minimal.size(), 12u) << "absent optionals are left out";
    EXPECT_FALSE(minimal.contains("originalFileName"));
}

TEST(Meeting, JsonReadsNullOptionalsAsAbsentAndIgnoresUnknownKeys) {
    nlohmann::json json = fullMeeting();
    // These are the six optional fields; null in any other field makes the whole read fail, as the
    // next test shows for several.
    for (const char* key :
         {"originalFileName", "errorMessage", "summary", "insightsOrigin", "insightsNote", "language"}) {
        json[key] = nullptr;
    }
    json["somethingElse"] = 5;
    const Meeting meeting = json.get<Meeting>();
    EXPECT_FALSE(meeting.originalFileName);
    EXPECT_FALSE(meeting.summary);
    EXPECT_FALSE(meeting.insightsOrigin);
    EXPECT_EQ(meeting.title, "Weekly sync");
}

TEST(Meeting, JsonFailsAsAWholeOnMissingOrWrongRequiredValues) {
    // Names of sources, states and origins are matched by exact case, so "Imported" fails where
    // "imported" is read. The last two rows show that an optional field may be absent or null but
    // not of a wrong kind: it fails the meeting instead of being dropped.
    const std::vector<std::pair<const char*, nlohmann::json>> bad = {
        {"id", nullptr},
        {"id", "not-a-uuid"},
        {"title", 5},
        {"date", "yesterday"},
        {"duration", true},
        {"duration", nullptr},
        {"source", "Imported"},
        {"audioFile", nullptr},
        {"status", "Ready"},
        {"progress", "0.5"},
        {"keyPoints", nlohmann::json::array({{{"text", "x"}}})},
        {"keyPoints", nullptr},
        {"topics", nlohmann::json::array({1})},
        {"createdAt", nullptr},
        {"updatedAt", false},
        {"summary", 3},
        {"insightsOrigin", "Claude"},
    };
    for (const auto& [key, value] : bad) {
        nlohmann::json json = fullMeeting();
        json[key] = value;
        // The expected type is the JSON library's base exception, so a value that is well-formed
        // JSON but no valid id has to be reported that way too.
        EXPECT_THROW(json.get<Meeting>(), nlohmann::json::exception) << key << " = " << value.dump();
    }
    // The twelve required keys, each taken out in turn. A field added as required belongs in this
    // list and in the counts above.
    for (const char* key : {"id", "title", "date", "duration", "source", "audioFile", "status", "progress", "keyPoints",
                            "topics", "createdAt", "updatedAt"}) {
        nlohmann::json json = fullMeeting();
        json.erase(key);
        EXPECT_THROW(json.get<Meeting>(), nlohmann::json::exception) << "missing " << key;
    }
    EXPECT_THROW(nlohmann::json::array().get<Meeting>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace quorvel
