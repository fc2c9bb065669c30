/*
 * Pins how transcript records compare, hash and travel through JSON, using values built in memory.
 * Most tests take one complete record, copy it and change a single field, so that a failed check
 * points at that field. The JSON tests write a record, read it back, and then replace one key at a
 * time with a value of the wrong type or shape. Reading is expected to be strict: a bad value has
 * to throw and must not be converted or dropped.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/SegmentDraft.hpp"
#include "QuorvelKit/library/Speaker.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"
#include "QuorvelKit/library/VoiceSample.hpp"
#include "QuorvelKit/library/Word.hpp"

namespace quorvel {
namespace {

// Parsing and conversion both happen here, so a throw can come from invalid JSON text or from
// valid JSON of the wrong shape.
std::vector<Word> readWords(const std::string& text) { return nlohmann::json::parse(text).get<std::vector<Word>>(); }

// Everything before the first number character is dropped and the rest is kept as it stands,
// leading zeros and letters included: SPEAKER_07 gives 07 and A3B gives 3B. A key without a number
// gives the bare word Speaker.
TEST(SpeakerDefaultName, TakesTheKeyFromItsFirstNumberCharacter) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"S1", "Speaker 1"},
        {"S12", "Speaker 12"},
        {"SPEAKER_07", "Speaker 07"},
        {"A3B", "Speaker 3B"},
        {"Guest", "Speaker"},
        {"", "Speaker"},
        {"7", "Speaker 7"},
        {"S 2 x", "Speaker 2 x"},
        {"S\u0663", "Speaker \u0663"},           // Arabic-Indic digit three
        {"S\u00BD", "Speaker \u00BD"},           // vulgar fraction one half
        {"Guest\u2163", "Speaker \u2163"},       // Roman numeral four
        {"\u00C9mile\u0967", "Speaker \u0967"},  // Devanagari digit one after an accented letter
        {"S1\u0303x", "Speaker 1\u0303x"},       // a digit with a combining mark stays whole
        {"e\u03012", "Speaker 2"},               // a letter with a combining mark is skipped whole
        {"S\xFF"
         "2",
         "Speaker 2"},            // a malformed byte is skipped, not a crash
        {"\xE2\x82", "Speaker"},  // truncated sequence
    };
    for (const auto& [key, expected] : rows) EXPECT_EQ(Speaker::defaultName(key), expected) << key;
}

TEST(Word, ListRoundTripsAndWritesSortedKeys) {
    const std::vector<Word> words = {{"Hello,", 0.5, 0.9}, {"world", 1, 1.25}, {"", -0.0, 0}};
    const std::string text = nlohmann::json(words).dump();
    // The exact text matters here: nlohmann::json sorts object keys, so end comes before start and
    // text, whole doubles keep their .0, and the sign of -0.0 is written out.
    EXPECT_EQ(text, R"([{"end":0.9,"start":0.5,"text":"Hello,"},{"end":1.25,"start":1.0,"text":"world"},)"
                    R"({"end":0.0,"start":-0.0,"text":""}])");
    EXPECT_EQ(readWords(text), words);
    EXPECT_EQ(nlohmann::json(std::vector<Word>{}).dump(), "[]");
    EXPECT_EQ(readWords(R"([{"text":"a","start":1,"end":2,"probability":0.5}])"), (std::vector<Word>{{"a", 1, 2}}))
        << "extra keys are ignored";
}

TEST(Word, ListFailsAsAWholeOnAnyBadObject) {
    // The second row holds a good word followed by one without an end, and the good one must not
    // be returned alone. The last three rows have the wrong container: an array in place of an
    // object, an object in place of the list, and a string that merely looks like a list.
    const std::vector<const char*> bad = {
        R"([{"start":1,"text":"a"}])",
        R"([{"end":2,"start":1,"text":"a"},{"start":3,"text":"b"}])",
        R"([{"end":2,"start":true,"text":"a"}])",
        R"([{"end":2,"start":1,"text":7}])",
        R"([{"end":null,"start":1,"text":"a"}])",
        R"([{"end":"2","start":1,"text":"a"}])",
        R"([["a",1,2]])",
        R"({"end":2,"start":1,"text":"a"})",
        R"("[]")",
    };
    for (const char* text : bad) EXPECT_THROW(readWords(text), nlohmann::json::exception) << text;
    EXPECT_THROW(readWords("[{\"end\":"), nlohmann::json::exception) << "not valid JSON";
}

// The meeting identifier is fixed, so two calls give equal speakers and a test may compare a
// changed one with a fresh one. The optional can be dereferenced because the literal is a
// well-formed identifier.
Speaker sampleSpeaker() {
    return Speaker{*Uuid::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                   "S1",
                   "Ana",
                   true,
                   false,
                   0,
                   std::vector<float>{0.5f, -1.0f}};
}

// The meeting identifier is drawn anew on each call, so two calls give unequal segments. Tests
// therefore keep one segment and copy it.
TranscriptSegment sampleSegment() {
    return TranscriptSegment{
        42, Uuid::random(), 3, 10, 12.5, "S2", "Hello, world", {{"Hello,", 10, 10.5}, {"world", 11, 12.5}}};
}

TEST(Speaker, EqualityComparesEveryFieldIncludingEmbeddingPresence) {
    const Speaker base = sampleSpeaker();
    Speaker absent = base;
    absent.embedding.reset();
    Speaker empty = base;
    empty.embedding = std::vector<float>{};
    // Neither speaker holds a float, so equality and the hash must both take in whether the
    // embedding is present. A hash run over the elements alone would give the same result for
    // both.
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<Speaker>{}(absent), std::hash<Speaker>{}(empty));

    // -0.0f and 0.0f compare equal but differ in their sign bit. Hashing the raw bytes would give
    // equal speakers different hashes and break lookups in unordered containers.
    Speaker negativeZero = base;
    negativeZero.embedding = std::vector<float>{-0.0f};
    Speaker zero = base;
    zero.embedding = std::vector<float>{0.0f};
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(std::hash<Speaker>{}(negativeZero), std::hash<Speaker>{}(zero));

    Speaker recognized = base;
    recognized.isRecognized = true;
    EXPECT_NE(recognized, base);
}

TEST(Speaker, KeysIdentifyWithinOneMeetingOnly) {
    Speaker other = sampleSpeaker();
    other.meetingID = Uuid::random();
    EXPECT_EQ(other.key, sampleSpeaker().key);
    EXPECT_NE(other, sampleSpeaker());

    // emplace reports false when the key is already taken, so this shows that S1, S2 and S10 stay
    // three separate entries.
    std::map<std::string, Speaker> rowsByKey;
    for (const char* key : {"S1", "S2", "S10"}) {
        Speaker speaker = sampleSpeaker();
        speaker.key = key;
        EXPECT_TRUE(rowsByKey.emplace(speaker.key, speaker).second) << key;
    }
}

TEST(TranscriptSegment, SegmentsDifferingOnlyInWordsAreUnequal) {
    const TranscriptSegment base = sampleSegment();
    TranscriptSegment shifted = base;
    // The word's end moves from 12.5 to 12.4 while the segment's own text and times stay the same,
    // so only a comparison that goes into the words can notice.
    shifted.words[1].end = 12.4;
    EXPECT_NE(shifted, base);
    TranscriptSegment noWords = base;
    noWords.words.clear();
    EXPECT_NE(noWords, base);
    EXPECT_EQ(TranscriptSegment(base), base);
    EXPECT_EQ(std::hash<TranscriptSegment>{}(TranscriptSegment(base)), std::hash<TranscriptSegment>{}(base));

    SegmentDraft draft{10, 12.5, "S2", "Hello, world", base.words};
    SegmentDraft otherWords = draft;
    otherWords.words.pop_back();
    EXPECT_NE(otherWords, draft);
    // Three drafts go in, but the copy equals the first, which leaves two.
    EXPECT_EQ(std::unordered_set<SegmentDraft>({draft, SegmentDraft(draft), otherWords}).size(), 2u);
}

TEST(TranscriptRecords, JsonRoundTripsAndRejectsBadValues) {
    const TranscriptSegment segment = sampleSegment();
    const nlohmann::json segmentJson = segment;
    EXPECT_EQ(segmentJson.get<TranscriptSegment>(), segment);
    EXPECT_EQ(segmentJson.at("meetingID"), segment.meetingID.string());

    Speaker without = sampleSpeaker();
    without.embedding.reset();
    for (const Speaker& speaker : {sampleSpeaker(), without}) {
        const nlohmann::json json = speaker;
        // A missing embedding leaves its key out of the object; it is not written as null.
        EXPECT_EQ(json.contains("embedding"), speaker.embedding.has_value());
        EXPECT_EQ(json.get<Speaker>(), speaker);
    }

    // nlohmann's own integer conversion would cut 1.5 down to 1 silently, so the id has to be
    // checked for being an integer. The short meetingID must surface as a JSON exception, although
    // a Uuid read by itself throws std::invalid_argument for malformed text.
    const std::vector<std::pair<const char*, nlohmann::json>> badSegment = {{"id", 1.5},
                                                                            {"index", "3"},
                                                                            {"meetingID", "E621E1F8"},
                                                                            {"words", nlohmann::json::array({1})},
                                                                            {"text", nullptr}};
    for (const auto& [key, value] : badSegment) {
        // A fresh copy each round keeps the previous bad value from causing the next throw.
        nlohmann::json json = segmentJson;
        json[key] = value;
        EXPECT_THROW(json.get<TranscriptSegment>(), nlohmann::json::exception) << key;
    }
    const std::vector<std::pair<const char*, nlohmann::json>> badSpeaker = {
        {"isUserNamed", 1}, {"colorIndex", nullptr}, {"embedding", nlohmann::json::array({"x"})}, {"key", 1}};
    for (const auto& [key, value] : badSpeaker) {
        nlohmann::json json = nlohmann::json(sampleSpeaker());
        json[key] = value;
        EXPECT_THROW(json.get<Speaker>(), nlohmann::json::exception) << key;
    }
}

TEST(VoiceSample, EqualityAndHashingCoverEveryField) {
    const VoiceSample sample{"Ana", Uuid::random(), {0.25f, 0.5f}};
    VoiceSample renamed = sample;
    // Names differ by case alone and still count as different.
    renamed.name = "ana";
    VoiceSample otherVoice = sample;
    otherVoice.embedding.push_back(1);
    EXPECT_NE(renamed, sample);
    EXPECT_NE(otherVoice, sample);
    // Of the four samples only the plain copy is a duplicate, so three remain.
    EXPECT_EQ(std::unordered_set<VoiceSample>({sample, VoiceSample(sample), renamed, otherVoice}).size(), 3u);
}

}  // namespace
}  // namespace quorvel
