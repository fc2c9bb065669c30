/*
 * Drives the decoding with scripted logits, so that greedy choice, fallback, silence, language
 * detection and the timestamp rules can be checked against tokens known in advance. A scorer looks
 * up its plan by the number of tokens fed since its last reset, so a retry meets the same plan
 * from the start. The checkpoint supplies the tokenizer, the special tokens and the vocabulary
 * size, while its model is asked only for its configuration. Further tests cut given tokens into
 * segments and words.
 */
#include "Platform/speech/whisper/WhisperDecoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"
#include "Platform/speech/whisper/WordAlignment.hpp"

namespace quorvel::platform {
namespace {

// Logits from a script: a function of the tokens fed since the last reset.
class ScriptedScorer : public TokenScorer {
public:
    using Script = std::function<std::map<int, float>(const std::vector<int>& fed)>;
    ScriptedScorer(int vocabulary, Script script) : vocabulary_(vocabulary), script_(std::move(script)) {}

    // Forgetting the fed tokens makes the next attempt begin the script anew. The tests read the
    // count as the number of attempts, since each attempt starts with one reset.
    void reset() override {
        fed_.clear();
        ++resets;
    }
    // Tokens the script does not name keep a logit of 0, so they are equally likely. The ids it
    // does name must lie below the vocabulary size.
    std::vector<float> next(int token) override {
        fed_.push_back(token);
        std::vector<float> logits(vocabulary_, 0.0f);
        for (const auto& [id, value] : script_(fed_)) logits[id] = value;
        return logits;
    }
    int resets = 0;

private:
    int vocabulary_;
    Script script_;
    std::vector<int> fed_;
};

class WhisperDecodingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        checkpoint = new WhisperCheckpoint(WhisperCheckpoint::load(testing::whisperFixtures() / "tiny"));
    }
    static void TearDownTestSuite() { delete checkpoint; }
    static WhisperCheckpoint* checkpoint;

    // The suite's setup runs before any fixture object is built, so the initializers here may
    // already use the checkpoint.
    const WhisperSpecialTokens& special = checkpoint->special;
    WhisperDecoding decoding{checkpoint->tokenizer, checkpoint->special};
    int vocabulary = checkpoint->model->config().vocabSize;
    int tb = special.timestampBegin;
    std::mt19937 random{1};

    // After the prompt, the k-th sampled position favours plan[k] by `boost` (or firstBoost for k = 0);
    // `atStart` is added at the start of transcript.
    ScriptedScorer planned(std::vector<int> plan, float boost = 20, std::map<int, float> atStart = {},
                           std::optional<float> firstBoost = {}) {
        // The plan and boosts are copied into the script, so they outlive this call; the decoding
        // is reached through the fixture, which must outlive the scorer.
        return ScriptedScorer(vocabulary, [=, this](const std::vector<int>& fed) -> std::map<int, float> {
            if (fed.size() == 1) return atStart;
            // With a prompt of 3 tokens, 3 fed gives k = 0 and 5 fed gives k = 2. With only 2 fed
            // the unsigned difference wraps around, so the length is tested before k picks an
            // entry.
            const size_t k = fed.size() - decoding.prompt("en").size();
            if (fed.size() < decoding.prompt("en").size() || k >= plan.size()) return {};
            return {{plan[k], k == 0 && firstBoost ? *firstBoost : boost}};
        });
    }
};
WhisperCheckpoint* WhisperDecodingTest::checkpoint = nullptr;

TEST_F(WhisperDecodingTest, ConfidentWindowDecodesGreedilyOnce) {
    auto scorer = planned({tb, 400, 17, tb + 50, special.endOfText});
    const auto window = decoding.decode(scorer, "en", random);
    EXPECT_EQ(window.tokens, (std::vector<int>{tb, 400, 17, tb + 50}));
    EXPECT_EQ(window.attempts, 1);
    EXPECT_EQ(window.temperature, 0.0);
    // A boost of 20 weighs e^20, about 485 million, against 1 for each token left at 0, so each
    // pick has a log-probability close to 0.
    EXPECT_GT(window.averageLogProb, -0.01);
    EXPECT_LT(window.noSpeechProbability, 0.01);
    EXPECT_EQ(decoding.prompt("en"), (std::vector<int>{special.startOfTranscript, 1002, special.transcribe}));
}

TEST_F(WhisperDecodingTest, EachFallbackTriggerRetriesAtHigherTemperatures) {
    std::vector<int> repetitive{tb};
    for (int i = 0; i < 120; ++i) repetitive.push_back(400);
    repetitive.push_back(special.endOfText);
    std::vector<int> varied{tb};
    // Ten different ids, from 300 to 633, keep the text from compressing well, so only the boosts
    // decide whether this plan is retried.
    for (int i = 0; i < 10; ++i) varied.push_back(300 + 37 * i);
    varied.push_back(special.endOfText);
    // 48 bytes that compress to 20 once the first word's leading space is left out: exactly 2.4,
    // which is no reason to retry (with the space it would be 49 / 20).
    std::vector<int> atThreshold{tb};
    for (int token : checkpoint->tokenizer.encode(" the look the look the look the look the look the")) {
        atThreshold.push_back(token);
    }
    atThreshold.push_back(special.endOfText);
    // A boost of 5 weighs about 148, so more than some 255 rivals at 0 bring a pick's
    // log-probability below -1, and more than some 517 bring it below -1.5. In the last case only
    // the first token is that weak, and the confident rest keeps the average up.
    struct Case {
        const char* trigger;
        ScriptedScorer scorer;
        int attempts;
    } cases[] = {
        {"compression ratio above 2.4", planned(repetitive), 4},
        {"compression ratio of exactly 2.4", planned(atThreshold), 1},
        {"average log-probability below -1", planned(varied, 5), 4},
        {"first-token log-probability below -1.5", planned(varied, 20, {}, 5.0f), 4},
    };
    // Taken by reference, since decoding changes the scorer and its reset count is read
    // afterwards.
    for (auto& [trigger, scorer, attempts] : cases) {
        const auto window = decoding.decode(scorer, "en", random);
        EXPECT_EQ(window.attempts, attempts) << trigger;
        EXPECT_EQ(scorer.resets, attempts) << trigger;
        // Attempts run at 0, 0.2, 0.4 and 0.6, so a window that takes four ends at 0.2 * 3 = 0.6.
        EXPECT_NEAR(window.temperature, 0.2 * (attempts - 1), 1e-9) << trigger;
    }
    // These calls add to the scorers' reset counts, so they must follow the loop that compares
    // them.
    EXPECT_EQ(decoding.decode(cases[1].scorer, "en", random).compressionRatio, 2.4);
    EXPECT_GT(decoding.decode(cases[0].scorer, "en", random).compressionRatio, 2.4);
    // The plan that failed twice above passes at full boost, which shows that its text was not the
    // trigger.
    auto confident = planned(varied);
    EXPECT_EQ(decoding.decode(confident, "en", random).attempts, 1);
}

TEST_F(WhisperDecodingTest, SilenceIsNotRetriedAndIsLeftOut) {
    std::vector<int> plan{tb, 300, 301, special.endOfText};
    // A boost of 3 weighs only about 20, so the average falls below -1, which would normally mean
    // a retry; the likely no-speech token is what prevents it.
    auto silent = planned(plan, 3, {{special.noSpeech, 20}});
    const auto window = decoding.decode(silent, "en", random);
    EXPECT_GT(window.noSpeechProbability, 0.6);
    EXPECT_LT(window.averageLogProb, -1.0);
    EXPECT_EQ(window.attempts, 1);
    EXPECT_TRUE(decoding.isSilence(window));

    // A likely no-speech token with confident text is speech after all.
    auto confident = planned(plan, 20, {{special.noSpeech, 20}});
    const auto speech = decoding.decode(confident, "en", random);
    EXPECT_GT(speech.noSpeechProbability, 0.6);
    EXPECT_FALSE(decoding.isSilence(speech));
}

TEST_F(WhisperDecodingTest, WindowsStopAt224Tokens) {
    std::vector<int> endless{tb};
    // Steps of 7919 modulo 700, that is 219, visit 400 different ids (200, 419, 638, 857, 376 and
    // so on), so repetition causes no retry. The plan has no end of text, so only the limit can
    // stop the window, and the opening timestamp counts towards it.
    for (int i = 0; i < 400; ++i) endless.push_back(200 + (i * 7919) % 700);
    auto scorer = planned(endless);
    EXPECT_EQ(decoding.decode(scorer, "en", random).tokens.size(), 224u);
}

TEST_F(WhisperDecodingTest, StopTokenCancels) {
    std::stop_source stop;
    // Requested before decoding begins, so the token has to be looked at during the window, not
    // just handed on.
    stop.request_stop();
    auto scorer = planned({tb, 400, special.endOfText});
    EXPECT_THROW(decoding.decode(scorer, "en", random, stop.get_token()), RecognitionCancelled);
}

// The step after the start of transcript gives the language as well: that token is fed once a window.
TEST_F(WhisperDecodingTest, DetectsTheLikeliestLanguageFromTheStepThatBeginsThePrompt) {
    const auto [germanCode, german] = special.languages.at(2);
    const std::vector<int> plan{tb, 400, tb + 50, special.endOfText};
    std::vector<int> fed;
    ScriptedScorer scorer(vocabulary, [&](const std::vector<int>& since) -> std::map<int, float> {
        fed.push_back(since.back());
        // The text token has the highest logit of all, so detection must compare the language
        // tokens alone, where German wins by 9 to 8.
        if (since.size() == 1) return {{german, 9}, {special.languages.at(0).second, 8}, {400, 30}};
        // The prompt is 3 tokens long, so the plan starts once 3 have been fed.
        if (since.size() < 3 || since.size() - 3 >= plan.size()) return {};
        return {{plan[since.size() - 3], 20}};
    });
    const auto window = decoding.decode(scorer, "", random);
    EXPECT_EQ(window.language, germanCode);
    EXPECT_EQ(window.tokens, (std::vector<int>{tb, 400, tb + 50}));
    EXPECT_EQ(scorer.resets, 1);
    // The end of text is sampled but never fed back, so it is missing here.
    EXPECT_EQ(fed, (std::vector<int>{special.startOfTranscript, german, special.transcribe, tb, 400, tb + 50}));

    // A language already known is the one decoded in.
    fed.clear();
    // The script still favours German at the first step, so English can only come from the
    // argument.
    const auto english = decoding.decode(scorer, "en", random);
    EXPECT_EQ(english.language, "en");
    EXPECT_EQ(fed.at(1), special.languages.at(0).second);
}

TEST_F(WhisperDecodingTest, TimestampRules) {
    // Applies the rules to logits that are 0 except for the favoured ones. A token that is ruled
    // out comes back with a value that is not finite, which is what isAllowed looks for.
    const auto allowed = [&](const std::vector<int>& sampled, std::map<int, float> favoured = {}) {
        std::vector<float> logits(vocabulary, 0.0f);
        for (const auto& [id, value] : favoured) logits[id] = value;
        decoding.applyTimestampRules(logits, sampled);
        return logits;
    };
    const auto isAllowed = [](const std::vector<float>& logits, int id) { return std::isfinite(logits[id]); };

    // Even a logit of 30 does not get text in first.
    auto first = allowed({}, {{400, 30}});
    EXPECT_FALSE(isAllowed(first, 400)) << "a window begins with a timestamp";
    EXPECT_TRUE(isAllowed(first, tb));
    EXPECT_FALSE(isAllowed(first, special.noTimestamps));

    // Two timestamps in a row end one segment and open the next, so text has to come now.
    auto opened = allowed({tb, 400, tb + 20, tb + 20});
    EXPECT_TRUE(isAllowed(opened, 401));
    EXPECT_FALSE(isAllowed(opened, tb + 30)) << "text follows an opening timestamp";

    // A single timestamp after text has closed a segment. What may follow is another timestamp, at
    // the same time or later, or the end of text.
    auto closed = allowed({tb + 10, 400, tb + 20}, {{401, 30}});
    EXPECT_FALSE(isAllowed(closed, 401)) << "a closing timestamp is followed by a timestamp";
    // The end of text needs its boost here: at 0 it would be outweighed by the many timestamps
    // taken together.
    EXPECT_TRUE(isAllowed(allowed({tb + 10, 400, tb + 20}, {{special.endOfText, 10}}), special.endOfText));
    EXPECT_TRUE(isAllowed(closed, tb + 20));
    EXPECT_FALSE(isAllowed(closed, tb + 19)) << "timestamps never go back";

    // The segment opened at tb + 30, so the earliest end is one step later and no segment has zero
    // length.
    auto text = allowed({tb + 30, 400});
    EXPECT_FALSE(isAllowed(text, tb + 30)) << "a segment ends after it starts";
    EXPECT_TRUE(isAllowed(text, tb + 31));
    for (int control : {special.startOfTranscript, special.transcribe, special.noSpeech, special.startOfPrevious}) {
        EXPECT_FALSE(isAllowed(text, control));
    }

    // When timestamps together outweigh the best text token, a timestamp is taken.
    auto likely = allowed({tb, 400}, {{401, 2}});
    EXPECT_FALSE(isAllowed(likely, 401));
    EXPECT_TRUE(isAllowed(allowed({tb, 400}, {{401, 12}}), 401));
}

TEST_F(WhisperDecodingTest, SplitsAtTimestampPairs) {
    const int a = 400, b = 401, c = 402;
    // A timestamp step is 0.02 s and a frame 0.01 s, so tb + 50 means 1.0 s or 100 frames. In the
    // second case the text after the last pair is dropped and only 100 frames are consumed, so the
    // next window can hear it again. In the third only 50 frames would be left, so the whole
    // window is consumed. Without a closing timestamp the segment runs to the window's end: 1200
    // frames are 12.0 s.
    struct Case {
        const char* what;
        std::vector<int> tokens;
        int windowFrames;
        std::vector<WindowSegment> segments;
        int consumedFrames;
    } cases[] = {
        {"pairs and a closing timestamp",
         {tb, a, b, tb + 50, tb + 50, c, tb + 100},
         3000,
         {{0.0, 1.0, {a, b}}, {1.0, 2.0, {c}}},
         3000},
        {"unfinished last segment", {tb, a, tb + 50, tb + 50, b}, 3000, {{0.0, 1.0, {a}}}, 100},
        {"unfinished within the clip time of the end", {tb, a, tb + 50, tb + 50, b}, 150, {{0.0, 1.0, {a}}}, 150},
        {"one segment", {tb, a, b, tb + 40}, 3000, {{0.0, 0.8, {a, b}}}, 3000},
        {"no closing timestamp", {tb, a}, 1200, {{0.0, 12.0, {a}}}, 1200},
        {"nothing", {}, 3000, {}, 3000},
    };
    for (const auto& test : cases) {
        const auto split = decoding.split(test.tokens, test.windowFrames);
        // Stops the test on a mismatch, because the loop indexes both lists.
        ASSERT_EQ(split.segments.size(), test.segments.size()) << test.what;
        for (size_t i = 0; i < split.segments.size(); ++i) {
            EXPECT_NEAR(split.segments[i].start, test.segments[i].start, 1e-9) << test.what;
            EXPECT_NEAR(split.segments[i].end, test.segments[i].end, 1e-9) << test.what;
            EXPECT_EQ(split.segments[i].tokens, test.segments[i].tokens) << test.what;
        }
        EXPECT_EQ(split.consumedFrames, test.consumedFrames) << test.what;
    }
}

// Byte-level tokens split characters, and a window's cuts can fall inside one: "日" is E6 97 A5, "é" C3 A9.
TEST_F(WhisperDecodingTest, SegmentAndWordTextsAreWellFormedWhereTokensSplitCharacters) {
    const auto& tokenizer = checkpoint->tokenizer;
    // Maps a byte to the first text token that consists of it alone, so the test can place token
    // borders inside a character. A byte without such a token makes the lookup below throw.
    std::map<char, int> byteToken;
    for (int id = 0; id < special.endOfText; ++id) {
        if (tokenizer.tokenBytes(id).size() == 1) byteToken.emplace(tokenizer.tokenBytes(id)[0], id);
    }
    const auto bytes = [&](std::string text) {
        std::vector<int> ids;
        for (char byte : text) ids.push_back(byteToken.at(byte));
        return ids;
    };
    std::vector<int> window{tb};
    const auto append = [&](const std::vector<int>& ids) { window.insert(window.end(), ids.begin(), ids.end()); };
    append(bytes("\xA5"));  // the first segment begins inside a character,
    append(tokenizer.encode(" caf"));
    append(bytes("\xC3\xA9 "));  // splits one in its middle
    append(bytes("\xE6\x97"));   // and ends inside one, which the second segment finishes
    append({tb + 50, tb + 50});
    append(bytes("\xA5"));
    append(tokenizer.encode(" ok"));
    append({tb + 100});

    const auto split = decoding.split(window, 3000);
    std::vector<std::string> segmentTexts;
    std::vector<int> text;
    for (const auto& segment : split.segments) {
        segmentTexts.push_back(tokenizer.decode(segment.tokens));
        // Only the segments' tokens are joined, without the timestamps between them, so E6 97 and
        // A5 stand side by side again.
        text.insert(text.end(), segment.tokens.begin(), segment.tokens.end());
    }
    // Each segment is decoded alone, so both halves of the split character show as replacements;
    // the unfinished E6 97 gives one mark, not two.
    EXPECT_EQ(segmentTexts, (std::vector<std::string>{"\uFFFD café \uFFFD", "\uFFFD ok"}));

    // Words are cut from the whole window's text, where the character split between the segments is whole.
    std::vector<std::string> wordTexts;
    std::vector<int> wordTokens;
    for (const auto& [word, tokens] : WordAlignment::splitWords(tokenizer, text, "en")) {
        wordTexts.push_back(word);
        wordTokens.insert(wordTokens.end(), tokens.begin(), tokens.end());
    }
    // The stray byte at the very start has no other half and stays a replacement. The space fed
    // right after "é" goes to the word that follows it.
    EXPECT_EQ(wordTexts, (std::vector<std::string>{"\uFFFD", " café", " 日", " ok"}));
    // The words together hold each token once and in order.
    EXPECT_EQ(wordTokens, text);
}

TEST(WhisperEnglishOnlyDecodingTest, PromptsWithTheStartOfTranscriptAloneAndNeverDetects) {
    const auto checkpoint = WhisperCheckpoint::load(testing::whisperFixtures() / "tiny-en");
    const auto& special = checkpoint.special;
    const WhisperDecoding decoding(checkpoint.tokenizer, special);
    const int tb = special.timestampBegin, hello = 15496;
    std::vector<std::vector<int>> calls;
    ScriptedScorer scorer(checkpoint.model->config().vocabSize,
                          [&](const std::vector<int>& fed) -> std::map<int, float> {
                              // The prompt is a single token here, so the first call already asks
                              // for the first entry of the plan.
                              calls.push_back(fed);
                              const std::vector<int> plan{tb, hello, tb + 50, special.endOfText};
                              return fed.size() <= plan.size() ? std::map<int, float>{{plan[fed.size() - 1], 20}}
                                                               : std::map<int, float>{};
                          });
    EXPECT_EQ(decoding.prompt("en"), std::vector<int>{special.startOfTranscript});
    std::mt19937 random(1);
    const auto window = decoding.decode(scorer, "", random);
    EXPECT_EQ(window.language, "en");
    EXPECT_EQ(window.tokens, (std::vector<int>{tb, hello, tb + 50}));
    EXPECT_EQ(calls.front(), std::vector<int>{special.startOfTranscript});
    // One reset means one attempt, with no separate pass for the language although none was given.
    EXPECT_EQ(scorer.resets, 1);
}

TEST(WhisperCompressionTest, RepetitiveTextCompressesWell) {
    // Empty text has a ratio of 0 instead of a division by zero, and text of whitespace alone is
    // trimmed to the same case.
    EXPECT_EQ(WhisperDecoding::compressionRatio(""), 0.0);
    EXPECT_EQ(WhisperDecoding::compressionRatio(" \n "), 0.0);
    // Trimming both ends leaves 48 bytes, and 48 / 20 rounds to the same double as the literal, so
    // exact equality holds.
    EXPECT_EQ(WhisperDecoding::compressionRatio(" the look the look the look the look the look the\n"), 2.4);
    EXPECT_LT(WhisperDecoding::compressionRatio("And so, my fellow Americans, ask not."), 1.5);
    EXPECT_GT(WhisperDecoding::compressionRatio(std::string(400, 'x')), 2.4);
}

}  // namespace
}  // namespace quorvel::platform
