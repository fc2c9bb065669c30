#include "Platform/speech/whisper/WhisperTokenizer.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <climits>
#include <fstream>
#include <map>

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int value = 0, bits = 0;
    for (char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) break;
        value = (value << 6) | static_cast<int>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return bytes;
}

// The rank file itself: token bytes to rank, which is the token id.
const std::map<std::string, int>& ranks() {
    static const auto table = [] {
        std::map<std::string, int> result;
        std::ifstream file(testing::whisperTestData() / "multilingual.tiktoken");
        std::string token;
        int rank;
        while (file >> token >> rank) result[base64Decode(token)] = rank;
        return result;
    }();
    return table;
}

// Merging by rank, straight from the rank file: the behaviour tokenizer.json's merges must reproduce.
std::vector<int> encodeByRank(const std::string& piece) {
    std::vector<std::string> parts;
    for (char byte : piece) parts.emplace_back(1, byte);
    while (parts.size() > 1) {
        int best = INT_MAX;
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = ranks().find(parts[i] + parts[i + 1]);
            if (found != ranks().end() && found->second < best) best = found->second, at = i;
        }
        if (best == INT_MAX) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<int> ids;
    for (const auto& part : parts) ids.push_back(ranks().at(part));
    return ids;
}

class WhisperTokenizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tokenizer = new WhisperTokenizer(
            WhisperTokenizer::load(testing::whisperFixtures() / "multilingual" / "tokenizer.json"));
    }
    static void TearDownTestSuite() { delete tokenizer; }
    static WhisperTokenizer* tokenizer;
};
WhisperTokenizer* WhisperTokenizerTest::tokenizer = nullptr;

TEST_F(WhisperTokenizerTest, EveryVocabularyTokenHasItsRankFileBytes) {
    ASSERT_EQ(ranks().size(), 50257u);
    for (const auto& [bytes, rank] : ranks()) {
        ASSERT_EQ(tokenizer->tokenBytes(rank), bytes) << rank;
        ASSERT_FALSE(tokenizer->isSpecial(rank));
    }
}

TEST_F(WhisperTokenizerTest, SpecialTokensHaveTheMultilingualIds) {
    const std::pair<const char*, int> expected[] = {
        {"<|endoftext|>", 50257},  {"<|startoftranscript|>", 50258}, {"<|en|>", 50259},   {"<|translate|>", 50358},
        {"<|transcribe|>", 50359}, {"<|notimestamps|>", 50363},      {"<|0.00|>", 50364}, {"<|30.00|>", 51864},
    };
    for (const auto& [content, id] : expected) {
        EXPECT_EQ(tokenizer->specialToken(content), id) << content;
        EXPECT_TRUE(tokenizer->isSpecial(id));
        EXPECT_EQ(tokenizer->tokenBytes(id), "");
    }
    EXPECT_EQ(tokenizer->specialToken("<|nonsense|>"), std::nullopt);
}

TEST_F(WhisperTokenizerTest, WordsEncodeAsMergingByRankDoes) {
    std::ifstream words("/usr/share/dict/words");
    std::string word;
    for (int count = 0; count < 4000 && std::getline(words, word); ++count) {
        for (const auto& piece : {" " + word, word}) {
            ASSERT_EQ(tokenizer->encode(piece), encodeByRank(piece)) << piece;
        }
    }
}

TEST_F(WhisperTokenizerTest, KnownIdsAndTextRoundTrip) {
    EXPECT_EQ(tokenizer->encode(" "), std::vector<int>{220});
    EXPECT_EQ(tokenizer->decode(std::vector<int>{50258, 50259, 220, 50364, 51864, 50257, 99999}), " ");
    for (const std::string text :
         {"And so, my fellow Americans: ask not what your country can do for you.",
          "Ünïcödé — 日本語のテキスト, 12,345.67 🎉!", "  spaces\n\nand\tnewlines  ", "it's we'll they've I'd", ""}) {
        const auto ids = tokenizer->encode(text);
        EXPECT_EQ(tokenizer->decode(ids), text);
    }
    // Pre-tokens split words with their leading space and keep digits and symbols apart.
    const auto ids = tokenizer->encode(" hello 42!");
    std::vector<std::string> pieces;
    for (int id : ids) pieces.push_back(tokenizer->tokenBytes(id));
    EXPECT_EQ(pieces, (std::vector<std::string>{" hello", " 42", "!"}));
}

TEST(WhisperTokenizerLoadTest, UnusableFilesAreLoadErrors) {
    const auto folder = std::filesystem::temp_directory_path() / ("tokenizer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string contents[] = {"not json", R"({"model":{"type":"WordPiece"}})",
                                    R"({"model":{"type":"BPE","vocab":{"a":0},"merges":[]}})",
                                    R"({"model":{"type":"BPE","vocab":{"a":"x"},"merges":[]}})"};
    for (const auto& text : contents) {
        std::ofstream(folder / "tokenizer.json") << text;
        EXPECT_THROW(WhisperTokenizer::load(folder / "tokenizer.json"), ModelLoadError) << text;
    }
    EXPECT_THROW(WhisperTokenizer::load(folder / "missing.json"), ModelLoadError);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvel::platform
