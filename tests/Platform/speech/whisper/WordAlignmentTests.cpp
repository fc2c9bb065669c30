/*
 * Checks the steps that turn a decoder's attention scores into timed words: median filtering,
 * dynamic time warping, splitting tokens into words, and fitting the words to segments. Most tests
 * feed one step a small table of hand-worked cases, written as Timed entries that aligned()
 * expands and expectTimes() compares. The tiny model's test runs the chain as a whole, from audio
 * features through the decoder to align(), against values in the fixture manifest. Two steps are
 * also checked by property: the filter against a plain sort, and the word splitter against the
 * tokenizer's own decoding of random tokens.
 */
#include "Platform/speech/whisper/WordAlignment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::whisperArray;
using testing::whisperManifest;

// Shorthand for an expected or given word. Leaving out tokens means one, which matters only where
// words are shared out to segments by token count.
struct Timed {
    const char* word;
    double start, end;
    int tokens = 1;
};

// Fills in what the timing steps are not tested on: probability 1.0 and the id 400 repeated. The
// parentheses in std::vector(tokens, 400) matter, since braces would make a list of the two
// numbers instead of that many copies.
std::vector<AlignedWord> aligned(const std::vector<Timed>& words) {
    std::vector<AlignedWord> result;
    for (const auto& [word, start, end, tokens] : words)
        result.push_back({word, std::vector(tokens, 400), start, end, 1.0});
    return result;
}

// Compares text and times only, not token ids or probabilities. A failed ASSERT leaves just this
// function, so the calling test goes on to its next case; what tells the cases apart in the
// output.
void expectTimes(const std::vector<AlignedWord>& found, const std::vector<Timed>& expected, const std::string& what) {
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].word, expected[i].word) << what;
        EXPECT_NEAR(found[i].start, expected[i].start, 1e-9) << what << ": " << i;
        EXPECT_NEAR(found[i].end, expected[i].end, 1e-9) << what << ": " << i;
    }
}

// Width 3 mirrors one value at each side without repeating the edge itself, so the row is read as
// 5 1 5 2 8 3 8. The first window, 5 1 5, has the median 5 and the last, 8 3 8, has 8. Two values
// cannot supply the three mirrored ones that width 7 needs, so that row comes back as it was.
TEST(WordAlignmentTest, MedianFilterMirrorsTheEdges) {
    const auto values = at::tensor({1.0f, 5.0f, 2.0f, 8.0f, 3.0f}).view({1, 5});
    EXPECT_TRUE(
        at::equal(WordAlignment::medianFilter(values, 3), at::tensor({5.0f, 2.0f, 5.0f, 3.0f, 8.0f}).view({1, 5})));
    const auto tooShort = at::tensor({1.0f, 9.0f}).view({1, 2});
    EXPECT_TRUE(at::equal(WordAlignment::medianFilter(tooShort, 7), tooShort));
}

// The filter as a sort of every window defines it.
at::Tensor sortedMedians(const at::Tensor& values, int width) {
    // For an odd width this is both the number of values mirrored at each side and the index of
    // the middle of a sorted window.
    const int pad = width / 2;
    // Mirroring without repeating the edge needs more than pad values in a row.
    if (values.size(-1) <= pad) return values;
    // The padding function wants at most three dimensions, so all leading ones are folded into one
    // here and restored by the last reshape.
    const auto rows = at::reflection_pad1d(values.reshape({1, -1, values.size(-1)}), {pad, pad});
    // A row of n values padded to n + 2 * pad gives exactly n windows of an odd width. sort()
    // places NaN after all numbers, so NaN counts as the largest value.
    return std::get<0>(rows.unfold(-1, width, 1).sort(-1)).select(-1, pad).reshape(values.sizes());
}

TEST(WordAlignmentTest, MedianFilterEqualsTheMiddleOfEachSortedWindow) {
    // Several shapes sit at the limit of mirroring: 5 values at width 9 need 4 mirrored ones and 8
    // at width 15 need 7, which is just possible. One value at width 7 is past it and must come
    // back unchanged.
    const struct {
        std::vector<int64_t> shape;
        int width;
    } cases[] = {
        {{1, 5}, 1},       {{1, 5}, 3},  {{1, 5}, 7},       {{1, 5}, 9},  {{3, 1}, 1},  {{1, 2}, 3}, {{2, 3, 40}, 7},
        {{4, 17, 300}, 7}, {{1, 8}, 15}, {{6, 9, 1500}, 7}, {{1, 7}, 13}, {{1, 6}, 11}, {{2, 1}, 7},
    };
    at::manual_seed(7);
    for (const auto& [shape, width] : cases) {
        const auto what = ::testing::PrintToString(shape) + " width " + std::to_string(width);
        // Normal values have hardly any ties, the integers from -3 to 3 have many, and the doubles
        // check that the element type is kept.
        for (auto values :
             {at::randn(shape), at::randint(-3, 4, shape).to(at::kFloat), at::randn(shape, at::kDouble)}) {
            // view() shares storage, so this writes into values itself. In a row of five at width
            // 3, the mirrored first window holds the NaN twice and its median is NaN; the other
            // windows hold it once and keep a number.
            if (values.numel() > 2) values.view(-1)[1] = std::numeric_limits<float>::quiet_NaN();
            const auto expected = sortedMedians(values, width), found = WordAlignment::medianFilter(values, width);
            EXPECT_EQ(found.sizes(), expected.sizes()) << what;
            EXPECT_EQ(found.scalar_type(), values.scalar_type()) << what;
            // NaN is not equal to itself, so the positions of the NaNs are compared first and then
            // the numbers with the NaNs replaced.
            EXPECT_TRUE(at::equal(found.isnan(), expected.isnan())) << what;
            EXPECT_TRUE(at::equal(found.nan_to_num(0), expected.nan_to_num(0))) << what;
        }
    }
    // A window without a middle value has no median.
    for (const int width : {0, 2, 4, -3}) {
        EXPECT_THROW(WordAlignment::medianFilter(at::ones({1, 9}), width), std::invalid_argument) << width;
    }
}

TEST(WordAlignmentTest, DynamicTimeWarpingFindsTheReferencePath) {
    // The manifest keeps the path as two lists of equal length, one for each index of the pairs.
    const auto path = whisperManifest().at("tiny_alignment_path").get<std::vector<std::vector<int>>>();
    // The warping looks for the path of least total cost, so the matrix is negated to make its
    // high scores cheap.
    const auto found = WordAlignment::dynamicTimeWarping(-whisperArray("tiny_alignment_matrix"));
    ASSERT_EQ(found.size(), path[0].size());
    for (size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i], (std::pair<int, int>{path[0][i], path[1][i]})) << i;
    }
    // This matrix is -1 on the diagonal and 1 elsewhere. The straight path costs -3, and a detour
    // would add a positive cell for each step off it.
    const auto diagonal = WordAlignment::dynamicTimeWarping(at::ones({3, 3}) - 2 * at::eye(3));
    EXPECT_EQ(diagonal, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(WordAlignmentTest, WordsOfTheTinyModelMatchTheReference) {
    const auto checkpoint = WhisperCheckpoint::load(testing::whisperFixtures() / "tiny");
    const auto manifest = whisperManifest();
    const auto tokens = manifest.at("tiny_alignment_tokens").get<std::vector<int>>();
    const int audioFrames = manifest.at("tiny_alignment_audio_frames").get<int>();
    const auto audio = checkpoint.model->encode(whisperArray("jfk_mel_80"));
    WhisperDecoder decoder(*checkpoint.model, audio);
    const size_t promptLength = 3;
    // The sequence is three prompt tokens, one more token before the text, the text, and one
    // closing token. With 10 tokens the text is numbers 4 to 8, counted from 0.
    const std::vector<int> text(tokens.begin() + promptLength + 1, tokens.end() - 1);
    std::vector<at::Tensor> rows;
    std::vector<double> probabilities;
    for (size_t i = 0; i < tokens.size(); ++i) {
        at::Tensor scores;
        // The decoder keeps its state between steps, so the tokens must be fed one by one in
        // order. Each step also hands back the scores that become one row for align(), prompt
        // tokens included.
        const auto logits = decoder.step(tokens[i], &scores);
        rows.push_back(scores);
        // The logits of step i predict token i + 1, so the range begins one step before the text
        // and stops before the closing token. With 10 tokens, i runs from 3 to 7 and gives five
        // probabilities, one for each text token.
        if (i >= promptLength && i + 1 < tokens.size() - 1) {
            // Only ids below the end of text compete in the softmax, so special tokens take no
            // share of the probability.
            const auto textLogits = logits.narrow(0, 0, checkpoint.special.endOfText);
            probabilities.push_back(at::softmax(textLogits, 0)[tokens[i + 1]].item<double>());
        }
    }
    const auto window = WordAlignment::align(checkpoint.tokenizer, text, probabilities, at::stack(rows, 1),
                                             static_cast<int>(promptLength), audioFrames, "en");
    EXPECT_NEAR(window.medianDuration, manifest.at("tiny_alignment_median").get<double>(), 1e-9);
    const auto& words = window.words;
    const auto expected = manifest.at("tiny_alignment_words");
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].word, expected[i].at("word").get<std::string>());
        EXPECT_NEAR(words[i].start, expected[i].at("start").get<double>(), 1e-9) << i;
        EXPECT_NEAR(words[i].end, expected[i].at("end").get<double>(), 1e-9) << i;
        // The tolerance is relative, one part in ten thousand, so small probabilities are held to
        // the same precision as large ones.
        EXPECT_NEAR(words[i].probability, expected[i].at("probability").get<double>(),
                    1e-4 * expected[i].at("probability").get<double>())
            << i;
    }
}

// The first case has lengths 0.2, 0.4, 0 and 0.4; without the zero the middle one is 0.4. Two
// lengths, 0.2 and 0.6, are averaged to 0.4. Lengths 1, 2 and 1.5 have the median 1.5, which is
// capped at 0.7. With no word of any length the result is 0.
TEST(WordAlignmentTest, MedianWordLengthLeavesOutInstantWordsAndStopsAt0_7Seconds) {
    const struct Case {
        std::vector<Timed> words;
        double median;
    } cases[] = {
        {{{" a", 0.0, 0.2}, {" b", 0.2, 0.6}, {" c", 0.6, 0.6}, {" d", 0.6, 1.0}}, 0.4},
        {{{" a", 0.0, 0.2}, {" b", 0.2, 0.8}}, 0.4},
        {{{" a", 0.0, 1.0}, {" b", 1.0, 3.0}, {" c", 3.0, 4.5}}, 0.7},
        {{{" a", 1.0, 1.0}}, 0.0},
        {{}, 0.0},
    };
    for (const auto& [words, median] : cases) EXPECT_NEAR(WordAlignment::medianDuration(aligned(words)), median, 1e-12);
}

// A mark keeps its start and the word after a mark keeps its end. With the limit 0.75, "." from
// 0.25 to 2.25 ends at 1, and " Next" from 0.5 to 3 starts at 2.25. The first word is left alone
// even when it is a long mark, and a word of exactly 0.75 is not cut.
TEST(WordAlignmentTest, LongWordsAtSentenceEndsAreCutOnTheSideOfThePause) {
    const struct Case {
        const char* what;
        std::vector<Timed> words;
        std::vector<Timed> clipped;  // at most 0.75 s at a sentence end
    } cases[] = {
        {"a closing mark ends early", {{" end", 0, 0.25}, {".", 0.25, 2.25}}, {{" end", 0, 0.25}, {".", 0.25, 1}}},
        {"the word after a mark starts late",
         {{" end", 0, 0.25}, {"?", 0.25, 0.5}, {" Next", 0.5, 3}},
         {{" end", 0, 0.25}, {"?", 0.25, 0.5}, {" Next", 2.25, 3}}},
        {"wide marks",
         {{"終", 0, 0.25}, {"。", 0.25, 2.25}, {"次", 2.25, 4}},
         {{"終", 0, 0.25}, {"。", 0.25, 1}, {"次", 3.25, 4}}},
        {"marks side by side in their list's order",
         {{" a", 0, 0.25}, {"?？", 0.25, 2.25}},
         {{" a", 0, 0.25}, {"?？", 0.25, 1}}},
        {"other marks and spaced marks are not sentence ends",
         {{" a", 0, 0.25}, {",", 0.25, 2.25}, {" .", 2.25, 4.25}, {"?!", 4.25, 6.25}, {" b", 6.25, 8.25}},
         {{" a", 0, 0.25}, {",", 0.25, 2.25}, {" .", 2.25, 4.25}, {"?!", 4.25, 6.25}, {" b", 6.25, 8.25}}},
        {"the first word stays", {{".", 0, 2}, {" a", 2, 2.25}}, {{".", 0, 2}, {" a", 2, 2.25}}},
        {"exactly the limit stays", {{" a", 0, 0.25}, {".", 0.25, 1}}, {{" a", 0, 0.25}, {".", 0.25, 1}}},
    };
    for (const auto& [what, words, clipped] : cases) {
        auto found = aligned(words);
        WordAlignment::clipAtSentenceEnds(found, 0.75);
        expectTimes(found, clipped, what);
    }
    auto untouched = aligned({{" a", 0, 0.25}, {".", 0.25, 2.25}});
    WordAlignment::clipAtSentenceEnds(untouched, 0);  // no typical length to measure against
    expectTimes(untouched, {{" a", 0, 0.25}, {".", 0.25, 2.25}}, "without a median");
}

// A long word after a pause keeps its end and is cut to 0.6 s: 2.0 to 4.0 becomes 3.4 to 4.0. If
// the long word is the second, the boundary moves to 3.4 and the first word becomes the 0.6 s
// before it, 2.8 to 3.4. An overhanging last word keeps at least the typical length, so it ends at
// 3.0 + 0.3 = 3.3 although its segment ends at 3.1.
TEST(WordAlignmentTest, SegmentsTakeTheirWordsAndLongEdgeWordsAreCut) {
    // Typical word 0.3 s: words longer than 0.6 s are long, pauses longer than 1.2 s count.
    const struct Case {
        const char* what;
        std::vector<Timed> words;  // window time
        std::vector<WindowSegment> segments;
        // Both are audio time, unlike the words and segments above. A word at 1.0 in a window
        // starting at 10.0 comes out at 11.0.
        double windowStart, lastSpeech;
        std::vector<std::pair<double, double>> segmentTimes;  // audio time, fitted
        // One list for each segment, in order. In the token-count case the first segment has three
        // tokens: " a" covers two, so " b" is taken too although it runs over by one. Once the
        // words are used up, a segment gets an empty list and keeps its own times.
        std::vector<std::vector<Timed>> segmentWords;
        double lastSpeechAfter;
    } cases[] = {
        {"segment edges move to their words",
         {{" a", 1.0, 1.3}, {" b", 1.3, 1.6}},
         {{0.8, 2.0, {1, 2}}},
         10.0,
         10.9,
         {{11.0, 11.6}},
         {{{" a", 11.0, 11.3}, {" b", 11.3, 11.6}}},
         11.6},
        {"a long first word after a pause is cut",
         {{" a", 2.0, 4.0}, {" b", 4.0, 4.2}},
         {{3.5, 4.2, {1, 2}}},
         0.0,
         0.0,
         {{3.4, 4.2}},
         {{{" a", 3.4, 4.0}, {" b", 4.0, 4.2}}},
         4.2},
        {"a long second word after a pause gives up its start",
         {{" a", 2.0, 2.1}, {" b", 2.1, 4.0}, {" c", 4.0, 4.2}},
         {{2.0, 4.2, {1, 2, 3}}},
         0.0,
         0.0,
         {{2.8, 4.2}},
         {{{" a", 2.8, 3.4}, {" b", 3.4, 4.0}, {" c", 4.0, 4.2}}},
         4.2},
        {"a long first word without a pause before it stays",
         {{" a", 2.0, 4.0}, {" b", 4.0, 4.2}},
         {{2.0, 4.2, {1, 2}}},
         0.0,
         3.0,
         {{2.0, 4.2}},
         {{{" a", 2.0, 4.0}, {" b", 4.0, 4.2}}},
         4.2},
        {"words overhanging their segment by more than half a second are cut back",
         {{" a", 1.0, 3.0}, {" b", 3.0, 5.0}},
         {{2.0, 3.1, {1, 2}}},
         0.0,
         2.5,
         {{2.0, 3.1}},
         {{{" a", 2.0, 3.0}, {" b", 3.0, 3.3}}},
         3.3},
        {"words go by tokens; one straddling two segments stays with the first; the rest keep their times",
         {{" a", 0.0, 0.3, 2}, {" b", 0.3, 0.6, 2}, {" c", 0.6, 0.9}},
         {{0.0, 0.6, {1, 2, 3}}, {0.6, 0.9, {4, 5}}, {0.9, 1.5, {6}}},
         0.0,
         0.0,
         {{0.0, 0.6}, {0.6, 0.9}, {0.9, 1.5}},
         {{{" a", 0.0, 0.3, 2}, {" b", 0.3, 0.6, 2}}, {{" c", 0.6, 0.9}}, {}},
         0.9},
        {"without words", {}, {{1.0, 2.0, {1}}}, 5.0, 0.5, {{6.0, 7.0}}, {{}}, 0.5},
    };
    for (const auto& test : cases) {
        // fitToSegments reads this as the end of the speech before the window and overwrites it
        // with the end of the last word placed, so each case needs a copy of its own. Without
        // words it stays as it was.
        double lastSpeech = test.lastSpeech;
        const AlignedWindow window{aligned(test.words), 0.3};
        const auto fitted = WordAlignment::fitToSegments(window, test.segments, test.windowStart, lastSpeech);
        ASSERT_EQ(fitted.size(), test.segments.size()) << test.what;
        for (size_t i = 0; i < fitted.size(); ++i) {
            EXPECT_NEAR(fitted[i].start, test.segmentTimes[i].first, 1e-9) << test.what << ": " << i;
            EXPECT_NEAR(fitted[i].end, test.segmentTimes[i].second, 1e-9) << test.what << ": " << i;
            expectTimes(fitted[i].words, test.segmentWords[i], test.what);
        }
        EXPECT_NEAR(lastSpeech, test.lastSpeechAfter, 1e-9) << test.what;
    }
}

// The comma becomes a word of its own here, while each leading space stays with the word it
// precedes. The language code chooses between this splitting and the one by characters.
TEST(WordAlignmentTest, SplitsWordsAtSpacesAndPunctuationKeepingCharactersWhole) {
    const auto checkpoint = WhisperCheckpoint::load(testing::whisperFixtures() / "tiny");
    const auto& tokenizer = checkpoint.tokenizer;
    const auto tokens = tokenizer.encode(" Hello, wörld");
    const auto words = WordAlignment::splitWords(tokenizer, tokens, "en");
    std::vector<std::string> texts;
    for (const auto& [text, ids] : words) texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{" Hello", ",", " wörld"}));
    // Without spaces between words, every whole character is a word.
    const auto characters = WordAlignment::splitWords(tokenizer, tokenizer.encode("日本"), "ja");
    ASSERT_EQ(characters.size(), 2u);
    EXPECT_EQ(characters[0].first, "日");
}

// A published vocabulary, whose text tokens all have ids below textTokens; loaded once.
const WhisperTokenizer& vocabulary(const std::string& name) {
    // Keeps the tokenizers for the whole run, because the two tests below use both vocabularies
    // and parsing them is repeated work.
    static std::map<std::string, WhisperTokenizer> loaded;
    if (!loaded.contains(name)) {
        loaded.emplace(name, WhisperTokenizer::load(testing::whisperFixtures() / name / "tokenizer.json"));
    }
    return loaded.at(name);
}
constexpr int textTokens = 50257;

// A stray continuation byte and, in the same token, the first byte of a character the next token
// finishes; an incomplete character split between two tokens. The words keep every character of the window's
// text, each word its own.
TEST(WordAlignmentTest, WordsKeepTheWindowsTextWhereTokensHoldBytesOfSeveralCharacters) {
    const struct Case {
        const char* what;
        const char* vocabulary;
        std::vector<std::string> tokens;  // the bytes of each token
        std::vector<std::string> words;
    } cases[] = {
        {"a stray byte before a split character", "multilingual",
         {" hello", " ", "\xB4\xEC", "\x9A\x94", " world", " again"},
         {" hello", " \uFFFD요", " world", " again"}},
        {"a stray byte before a split character", "english",
         {" hello", " ", "\xB6\xE6", "\x99\x82", " world", " again"},
         {" hello", " \uFFFD時", " world", " again"}},
        {"an incomplete character", "multilingual", {"\xF0", "\x9F", "A", " the", " a", " the", " a"},
         {"\uFFFDA", " the", " a", " the", " a"}},
        {"an incomplete character", "english", {"\xF0", "\x9F", "A", " the", " a", " the", " a"},
         {"\uFFFDA", " the", " a", " the", " a"}},
    };
    for (const auto& test : cases) {
        const auto& tokenizer = vocabulary(test.vocabulary);
        std::vector<int> tokens;
        for (const auto& bytes : test.tokens) {
            // Searches the vocabulary for the token with exactly these bytes, so the cases can be
            // written as bytes and serve both vocabularies although their ids differ.
            int id = 0;
            while (id < textTokens && tokenizer.tokenBytes(id) != bytes) ++id;
            ASSERT_LT(id, textTokens) << test.vocabulary << " has no token for " << bytes;
            tokens.push_back(id);
        }
        const std::string what = std::string(test.what) + " in " + test.vocabulary;
        std::vector<std::string> words;
        std::vector<int> wordTokens;
        for (const auto& [word, ids] : WordAlignment::splitWords(tokenizer, tokens, "en")) {
            words.push_back(word);
            wordTokens.insert(wordTokens.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(words, test.words) << what;
        // The words' token lists, put end to end, must be the input again: no token may be lost,
        // repeated or moved.
        EXPECT_EQ(wordTokens, tokens) << what;
    }
}

// However bytes of characters fall into tokens, the words' texts make the window's text.
TEST(WordAlignmentTest, WordsOfRandomByteTokensMakeTheWindowsText) {
    for (const char* name : {"multilingual", "english"}) {
        const auto& tokenizer = vocabulary(name);
        // Tokens made of bytes of multi-byte characters, and some of words.
        std::vector<int> candidates;
        for (int id = 0; id < textTokens; ++id) {
            const auto& bytes = tokenizer.tokenBytes(id);
            // Picks tokens whose last byte is not ASCII, whether or not it completes a character.
            // The cast is needed because a signed char is negative for such bytes and would never
            // reach 0x80. Tokens without bytes are skipped before back() is called.
            const bool high = !bytes.empty() && static_cast<unsigned char>(bytes.back()) >= 0x80;
            if (high || bytes == " the" || bytes == "A") candidates.push_back(id);
        }
        // The fixed seed repeats the same choices from run to run with the same standard library.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
        for (int round = 0; round < 2000; ++round) {
            // Lengths go round from 1 to 6, so both lone fragments and longer joins come up.
            std::vector<int> tokens(1 + round % 6);
            for (int& token : tokens) token = candidates[pick(random)];
            std::string joined;
            for (const auto& [word, ids] : WordAlignment::splitWords(tokenizer, tokens, "en")) joined += word;
            ASSERT_EQ(joined, tokenizer.decode(tokens)) << name << " " << ::testing::PrintToString(tokens);
        }
    }
}

}  // namespace
}  // namespace quorvel::platform
