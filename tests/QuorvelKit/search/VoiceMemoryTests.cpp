/*
 * Checks how voice samples from past meetings become named profiles, and how a meeting's speakers
 * are matched to them. Samples of name, meeting and embedding go through VoiceMemory::profiles,
 * which merges them into one centroid per voice name. VoiceMemory::recognize then compares speaker
 * embeddings with those centroids and returns a map from speaker key to name. One test runs both
 * steps in turn, while the parameterized table hands recognize ready-made profiles, so that
 * similarity and meeting count can be chosen freely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/search/VoiceMemory.hpp"

namespace quorvel {
namespace {

using Vector = std::vector<float>;
using Names = std::unordered_map<std::string, std::string>;

// A unit vector at `similarity` to {1, 0, 0}, in the plane of the first two axes.
Vector at(float similarity) { return {similarity, std::sqrt(1 - similarity * similarity), 0}; }

// The default of 2 meetings is the smallest count that recognize accepts, so a case passes 1 to
// get an ineligible profile.
VoiceProfile profile(const std::string& name, Vector centroid, int meetings = 2) {
    return {name, meetings, std::move(centroid)};
}

// Three samples merge under Ana but come from two meetings, so the count is 2. The blank name and
// the empty embedding yield no profile, which leaves two profiles out of six samples.
TEST(VoiceMemoryProfilesTest, GroupsByTrimmedLowerCasedName) {
    const Uuid m1 = Uuid::random();
    const Uuid m2 = Uuid::random();
    const auto profiles = VoiceMemory::profiles({
        {" Ana ", m1, {2, 0}},
        {"ana", m2, {0, 3}},
        {"ana", m2, {0, 1}},
        {"Ben", m1, {1, 1}},
        {"   ", m1, {1, 0}},
        {"Cleo", m1, {}},
    });
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, " Ana ");
    EXPECT_EQ(profiles[0].meetingCount, 2);
    // Mean of {1,0}, {0,1}, {0,1}, normalized.
    const float len = std::sqrt(1.0f / 9 + 4.0f / 9);
    EXPECT_NEAR(profiles[0].centroid[0], (1.0f / 3) / len, 1e-6);
    EXPECT_NEAR(profiles[0].centroid[1], (2.0f / 3) / len, 1e-6);
    EXPECT_EQ(profiles[1].name, "Ben");
    EXPECT_EQ(profiles[1].meetingCount, 1);
    // The id folds case but keeps the spaces, although grouping ignores them.
    EXPECT_EQ(profiles[0].id(), " ana ");
}

// In Turkish, I is the capital of ı and İ that of i: a name is one voice in every spelling of its case.
TEST(VoiceMemoryProfilesTest, TheDottedAndDotlessIsAreOneLetterInANameAsInEveryWord) {
    const Uuid m1 = Uuid::random();
    const Uuid m2 = Uuid::random();
    const Uuid m3 = Uuid::random();
    const auto profiles = VoiceMemory::profiles({{"Işık", m1, {1, 0}}, {"IŞIK", m2, {1, 0}}, {"ışık", m3, {1, 0}},
                                                 {"İlker", m1, {0, 1}}, {"ilker", m2, {0, 1}}});
    // Keyed by name, so the check does not depend on profile order. A spelling that failed to
    // merge would show up as an extra key or a lower count.
    std::map<std::string, int> meetingCounts;
    for (const VoiceProfile& profile : profiles) meetingCounts.emplace(profile.name, profile.meetingCount);
    EXPECT_EQ(meetingCounts, (std::map<std::string, int>{{"Işık", 3}, {"İlker", 2}}));
    EXPECT_EQ((VoiceProfile{"Işık", 3, {}}.id()), (VoiceProfile{"IŞIK", 1, {}}.id()));
}

// Plain byte order would put "anna" last, since capitals sort before small letters.
TEST(VoiceMemoryProfilesTest, SortedIgnoringCase) {
    const Uuid m = Uuid::random();
    const auto profiles = VoiceMemory::profiles({{"Ben", m, {1}}, {"anna", m, {1}}, {"Carl", m, {1}}});
    std::vector<std::string> names;
    for (const auto& p : profiles) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"anna", "Ben", "Carl"}));
}

// The similarity is 1 in both calls, so the meeting count alone decides. The second sample has a
// new random meeting id, which lifts the count from 1 to 2.
TEST(VoiceMemoryProfilesTest, ANameBecomesEligibleInItsSecondMeeting) {
    std::vector<VoiceSample> samples{{"Dana", Uuid::random(), {1, 0, 0}}};
    EXPECT_TRUE(VoiceMemory::recognize({{"S1", {1, 0, 0}}}, VoiceMemory::profiles(samples)).empty());
    samples.push_back({"Dana", Uuid::random(), {1, 0, 0}});
    EXPECT_EQ(VoiceMemory::recognize({{"S1", {1, 0, 0}}}, VoiceMemory::profiles(samples)), (Names{{"S1", "Dana"}}));
}

struct RecognizeCase {
    std::string name;
    std::vector<VoiceMemory::SpeakerVoice> speakers;
    std::vector<VoiceProfile> profiles;
    Names expected;
};

class VoiceMemoryRecognizeTest : public testing::TestWithParam<RecognizeCase> {};

// The table pins a threshold of 0.6 and a lead over the runner-up: 0.9 against 0.87 is too close
// and gives no name, while 0.9 against 0.8 is enough. When two speakers want one profile, the
// higher score gets it and the other stays unnamed.
TEST_P(VoiceMemoryRecognizeTest, NamesConfidentMatches) {
    EXPECT_EQ(VoiceMemory::recognize(GetParam().speakers, GetParam().profiles), GetParam().expected);
}

// A speaker at {1,0,0}; profiles placed by their similarity to it.
INSTANTIATE_TEST_SUITE_P(
    VoiceMemory, VoiceMemoryRecognizeTest,
    testing::Values(
        RecognizeCase{"NoEligibleProfile", {{"S1", {1, 0, 0}}}, {profile("Ana", at(1), 1)}, {}},
        RecognizeCase{"SingleProfileNeedsNoMargin", {{"S1", {1, 0, 0}}}, {profile("Ana", at(0.6f))}, {{"S1", "Ana"}}},
        RecognizeCase{"BelowThreshold", {{"S1", {1, 0, 0}}}, {profile("Ana", at(0.59f))}, {}},
        RecognizeCase{"Ambiguous", {{"S1", {1, 0, 0}}}, {profile("Ana", at(0.9f)), profile("Ben", at(0.87f))}, {}},
        RecognizeCase{
            "ClearLead", {{"S1", {1, 0, 0}}}, {profile("Ana", at(0.8f)), profile("Ben", at(0.9f))}, {{"S1", "Ben"}}},
        RecognizeCase{"EmptyEmbeddingSkipped", {{"S1", {}}}, {profile("Ana", at(1))}, {}},
        RecognizeCase{"OtherLengthScoresZero", {{"S1", {1, 0}}}, {profile("Ana", at(1))}, {}},
        RecognizeCase{"ZeroCentroid", {{"S1", {1, 0, 0}}}, {profile("Ana", {0, 0, 0})}, {}},
        RecognizeCase{"HigherScoreTakesTheProfile",
                      {{"S1", at(0.7f)}, {"S2", at(0.95f)}},
                      {profile("Ana", {1, 0, 0})},
                      {{"S2", "Ana"}}},
        RecognizeCase{"EachProfileOnce",
                      {{"S1", {1, 0, 0}}, {"S2", {0, 0, 1}}},
                      {profile("Ana", {1, 0, 0}), profile("Ben", {0, 0, 1})},
                      {{"S1", "Ana"}, {"S2", "Ben"}}}),
    [](const auto& info) { return info.param.name; });

// A vector whose cosine with {1, 0} is exactly `target` in floats, found by walking the floats
// around the analytic answer.
Vector withCosine(float target) {
    // {1, y} has cosine 1 / sqrt(1 + y * y) with {1, 0}, so y is tan(acos(target)), about 1.333
    // for 0.6. The walk steps towards 2, so the target must give a y below 2.
    const double analytic = std::tan(std::acos(static_cast<double>(target)));
    for (float y = static_cast<float>(analytic * 0.999); y < analytic * 1.001; y = std::nextafter(y, 2.0f)) {
        if (VectorMath::cosine(Vector{1, 0}, Vector{1, y}) == target) {
            return {1, y};
        }
    }
    // ADD_FAILURE is used because the ASSERT macros need a function that returns void.
    ADD_FAILURE() << "no vector with cosine " << target;
    return {};
}

// The threshold is inclusive: a cosine of exactly 0.6f is named, and the next float below it is
// not.
TEST(VoiceMemoryRecognizeEdgeTest, ExactThresholdIsAccepted) {
    const Vector speaker{1, 0};
    EXPECT_EQ(VoiceMemory::recognize({{"S1", speaker}}, {profile("Ana", withCosine(0.6f))}), (Names{{"S1", "Ana"}}));
    EXPECT_TRUE(
        VoiceMemory::recognize({{"S1", speaker}}, {profile("Ana", withCosine(std::nextafter(0.6f, 0.0f)))}).empty());
}

}  // namespace
}  // namespace quorvel
