#include "Platform/speech/whisper/WordAlignment.hpp"

#include <gtest/gtest.h>

#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::whisperArray;
using testing::whisperManifest;

TEST(WordAlignmentTest, MedianFilterMirrorsTheEdges) {
    const auto values = at::tensor({1.0f, 5.0f, 2.0f, 8.0f, 3.0f}).view({1, 5});
    EXPECT_TRUE(
        at::equal(WordAlignment::medianFilter(values, 3), at::tensor({5.0f, 2.0f, 5.0f, 3.0f, 8.0f}).view({1, 5})));
    const auto tooShort = at::tensor({1.0f, 9.0f}).view({1, 2});
    EXPECT_TRUE(at::equal(WordAlignment::medianFilter(tooShort, 7), tooShort));
}

TEST(WordAlignmentTest, DynamicTimeWarpingFindsTheReferencePath) {
    const auto path = whisperManifest().at("tiny_alignment_path").get<std::vector<std::vector<int>>>();
    const auto found = WordAlignment::dynamicTimeWarping(-whisperArray("tiny_alignment_matrix"));
    ASSERT_EQ(found.size(), path[0].size());
    for (size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i], (std::pair<int, int>{path[0][i], path[1][i]})) << i;
    }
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
    const std::vector<int> text(tokens.begin() + promptLength + 1, tokens.end() - 1);
    std::vector<at::Tensor> rows;
    std::vector<double> probabilities;
    for (size_t i = 0; i < tokens.size(); ++i) {
        at::Tensor scores;
        const auto logits = decoder.step(tokens[i], &scores);
        rows.push_back(scores);
        if (i >= promptLength && i + 1 < tokens.size() - 1) {
            const auto textLogits = logits.narrow(0, 0, checkpoint.special.endOfText);
            probabilities.push_back(at::softmax(textLogits, 0)[tokens[i + 1]].item<double>());
        }
    }
    const auto words = WordAlignment::align(checkpoint.tokenizer, text, probabilities, at::stack(rows, 1),
                                            static_cast<int>(promptLength), audioFrames, "en");
    const auto expected = manifest.at("tiny_alignment_words");
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].word, expected[i].at("word").get<std::string>());
        EXPECT_NEAR(words[i].start, expected[i].at("start").get<double>(), 1e-9) << i;
        EXPECT_NEAR(words[i].end, expected[i].at("end").get<double>(), 1e-9) << i;
        EXPECT_NEAR(words[i].probability, expected[i].at("probability").get<double>(),
                    1e-4 * expected[i].at("probability").get<double>())
            << i;
    }
}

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

}  // namespace
}  // namespace quorvel::platform
