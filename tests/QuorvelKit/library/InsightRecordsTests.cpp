/*
 * Checks the plain value types of the library for equality, hashing and their JSON form. Equality
 * tests hand a base value and a list of named edits to one helper, which wants each edited copy to
 * differ from the base and a plain copy to be equal with the same hash. JSON tests write a value,
 * read it back and compare, then spoil one key at a time and expect the read to throw. The tests
 * share no state; each builds its own values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/ActionItem.hpp"
#include "QuorvelKit/library/ActionItemDraft.hpp"
#include "QuorvelKit/library/Decision.hpp"
#include "QuorvelKit/library/DecisionDraft.hpp"
#include "QuorvelKit/library/KeyPoint.hpp"
#include "QuorvelKit/library/MeetingInsights.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"
#include "QuorvelKit/library/TranscriptLine.hpp"

namespace quorvel {
namespace {

// Each edit works on a fresh copy of the base, so edits don't add up, and a failure prints the
// name of the change that equality overlooked. Differing hashes are not demanded of unequal
// values, since collisions are allowed.
template <class T>
void expectEachChangeMakesUnequal(const T& base,
                                  const std::vector<std::pair<const char*, std::function<void(T&)>>>& changes) {
    for (const auto& [name, change] : changes) {
        T changed = base;
        change(changed);
        EXPECT_NE(changed, base) << name;
    }
    EXPECT_EQ(T(base), base);
    // Equal values must hash alike, or an unordered container could hold the same value twice or
    // fail to find it.
    EXPECT_EQ(std::hash<T>{}(T(base)), std::hash<T>{}(base));
}

// Fills every optional field, so resetting any one of them gives a different value. The ids are
// random, so two calls give unequal items; compare with a copy.
ActionItem sampleItem() {
    return ActionItem{
        Uuid::random(), Uuid::random(), "Send the budget",       "Ana", "S1", Date(1'700'100'000), "by Friday", 65.5,
        false,          "ABC-123",      InsightsOrigin::onDevice};
}

TEST(KeyPoint, ListRoundTripsAndFailsAsAWholeOnBadObjects) {
    const std::vector<KeyPoint> points = {{"Ship Friday", 12.5}, {"Hire", 0}};
    const std::string text = nlohmann::json(points).dump();
    // The whole number 0 is written as 0.0 because the field is floating point. Keys come out in
    // alphabetical order, which nlohmann::json keeps for objects.
    EXPECT_EQ(text, R"([{"text":"Ship Friday","timestamp":12.5},{"text":"Hire","timestamp":0.0}])");
    EXPECT_EQ(nlohmann::json::parse(text).get<std::vector<KeyPoint>>(), points);
    EXPECT_EQ(nlohmann::json(std::vector<KeyPoint>{}).dump(), "[]");
    // The first text holds a good object before the one without a timestamp: the read throws
    // instead of returning a list of one. The last is an object where an array is needed.
    for (const char* bad : {R"([{"text":"a","timestamp":1},{"text":"b"}])", R"([{"text":"a","timestamp":"1"}])",
                            R"([{"text":null,"timestamp":1}])", R"([{"timestamp":1}])", R"({"text":"a"})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<std::vector<KeyPoint>>(), nlohmann::json::exception) << bad;
    }
}

TEST(ActionItem, DifferingInOneFieldMakesUnequal) {
    expectEachChangeMakesUnequal<ActionItem>(
        sampleItem(), {
                          {"isDone", [](ActionItem& item) { item.isDone = true; }},
                          {"reminderID", [](ActionItem& item) { item.reminderID.reset(); }},
                          {"owner empty", [](ActionItem& item) { item.owner = ""; }},
                          {"owner absent", [](ActionItem& item) { item.owner.reset(); }},
                          {"dueDate", [](ActionItem& item) { item.dueDate = item.dueDate->addingSeconds(1); }},
                          {"origin", [](ActionItem& item) { item.origin = InsightsOrigin::claude; }},
                      });
    // The edits above compare an empty and an absent owner only with "Ana". Here they meet each
    // other, and both items come from one sample so that the ids match and the owner alone
    // differs.
    ActionItem emptyOwner = sampleItem();
    emptyOwner.owner = "";
    ActionItem absentOwner = emptyOwner;
    absentOwner.owner.reset();
    EXPECT_NE(emptyOwner, absentOwner);
}

TEST(ActionItem, JsonRoundTripsAndReadsMissingOrNullOptionalsAsAbsent) {
    ActionItem bare = sampleItem();
    bare.owner.reset();
    bare.ownerSpeakerKey.reset();
    bare.dueDate.reset();
    bare.duePhrase.reset();
    bare.reminderID.reset();
    for (const ActionItem& item : {sampleItem(), bare}) {
        EXPECT_EQ(nlohmann::json(item).get<ActionItem>(), item);
    }
    // Of eleven fields five are absent, leaving six keys: an absent optional is left out, not
    // written as null.
    EXPECT_EQ(nlohmann::json(bare).size(), 6u);
    nlohmann::json withNulls = bare;
    withNulls["owner"] = nullptr;
    withNulls["dueDate"] = nullptr;
    EXPECT_EQ(withNulls.get<ActionItem>(), bare);
    // These are the six keys that remained in the bare item; without any one of them there is no
    // item to read.
    for (const char* key : {"id", "meetingID", "text", "timestamp", "isDone", "origin"}) {
        nlohmann::json json = sampleItem();
        json.erase(key);
        EXPECT_THROW(json.get<ActionItem>(), nlohmann::json::exception) << key;
    }
    nlohmann::json badOrigin = sampleItem();
    // The stored name is "claude", and matching minds the case.
    badOrigin["origin"] = "Claude";
    EXPECT_THROW(badOrigin.get<ActionItem>(), nlohmann::json::exception);
}

TEST(Decision, EqualityAndJson) {
    const Decision decision{Uuid::random(), Uuid::random(), "Ship on Friday", 30, InsightsOrigin::claude};
    expectEachChangeMakesUnequal<Decision>(decision, {
                                                         {"id", [](Decision& d) { d.id = Uuid::random(); }},
                                                         {"text", [](Decision& d) { d.text += "."; }},
                                                         {"timestamp", [](Decision& d) { d.timestamp = 31; }},
                                                     });
    const nlohmann::json json = decision;
    EXPECT_EQ(json.at("origin"), "claude");
    EXPECT_EQ(json.get<Decision>(), decision);
    nlohmann::json bad = json;
    // A null in a required number throws; it is not read as 0.
    bad["timestamp"] = nullptr;
    EXPECT_THROW(bad.get<Decision>(), nlohmann::json::exception);
}

TEST(Drafts, EqualityAndHashingCoverEveryField) {
    // The draft starts without a due date, so setting Date(0) shows that a zero date is distinct
    // from none.
    const ActionItemDraft draft{"Send the budget", "Ana", "S1", std::nullopt, std::nullopt, 65.5};
    expectEachChangeMakesUnequal<ActionItemDraft>(
        draft, {
                   {"dueDate present", [](ActionItemDraft& d) { d.dueDate = Date(0); }},
                   {"owner", [](ActionItemDraft& d) { d.owner = "Bo"; }},
                   {"ownerSpeakerKey", [](ActionItemDraft& d) { d.ownerSpeakerKey.reset(); }},
                   {"duePhrase", [](ActionItemDraft& d) { d.duePhrase = "tomorrow"; }},
               });
    // -0.0 and 0.0 compare equal but differ in their bits. The set ends with one element only if
    // both equality and the hash treat them as the same, which a hash over the raw bytes would
    // not.
    ActionItemDraft negativeZero = draft;
    negativeZero.timestamp = -0.0;
    ActionItemDraft zero = draft;
    zero.timestamp = 0.0;
    EXPECT_EQ(std::unordered_set<ActionItemDraft>({negativeZero, zero}).size(), 1u);

    expectEachChangeMakesUnequal<DecisionDraft>(DecisionDraft{"Ship", 3},
                                                {{"timestamp", [](DecisionDraft& d) { d.timestamp = 4; }}});
}

TEST(TranscriptLine, LinesDifferingOnlyInSpeakerNameAreUnequal) {
    const TranscriptLine line{0, 2.2, "S1", "Ana", "Hi. Let's ship Friday.", {{"Hi.", 0, 0.5}}};
    // The speaker key stays "S1" in both edits, so a new name alone must be enough to make a line
    // unequal.
    expectEachChangeMakesUnequal<TranscriptLine>(
        line, {
                  {"speakerName", [](TranscriptLine& l) { l.speakerName = "Speaker 1"; }},
                  {"words", [](TranscriptLine& l) { l.words.clear(); }},
              });
    const MeetingTranscript transcript{"Weekly sync", Date(1'700'000'000), 2.2, {line}};
    EXPECT_EQ(transcript.lines.front(), line);
    const MeetingInsights insights{"Summary", {{"Point", 1}}, {"topic"}, {{"Ship", 1}}, {}, InsightsOrigin::onDevice};
    EXPECT_EQ(insights.decisions.front(), (DecisionDraft{"Ship", 1}));
}

}  // namespace
}  // namespace quorvel
