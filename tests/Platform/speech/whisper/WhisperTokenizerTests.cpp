/*
 * Holds a tokenizer loaded from tokenizer.json to the answers of a second, simpler encoder that
 * works straight from the rank file. base64Decode feeds ranks(), ranks() feeds encodeByRank() and
 * the fixture, and the fixture gives each parameterized test the rank table and tokenizer of one
 * entry in vocabularies. Rank tables and tokenizers sit in static maps, so tests share them
 * through const references. The last two tests use no vocabulary: they write unusable files and
 * expect a ModelLoadError, for deep nesting with its exact message.
 */
#include "Platform/speech/whisper/WhisperTokenizer.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

// Shifts in six bits for each character and takes a byte out whenever eight are waiting. "IA=="
// gives 8 and 0, so value is 512 with 12 bits held; shifting right by 4 leaves 32, a space. The
// padding sign is not in the alphabet and ends the loop, and the 4 bits left over are dropped.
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
            // Bits already written out stay in value above the wanted byte; the mask removes them.
            bytes.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return bytes;
}

// The rank file itself: token bytes to rank, which is the token id.
const std::map<std::string, int>& ranks(const std::string& file) {
    static std::map<std::string, std::map<std::string, int>> tables;
    // A reference into a std::map stays valid when other files are added later, which the
    // fixture's rankFile member relies on. operator[] makes the table empty on first use, and that
    // emptiness triggers the read.
    auto& table = tables[file];
    if (table.empty()) {
        std::ifstream stream(testing::whisperTestData() / file);
        std::string token;
        int rank;
        while (stream >> token >> rank) table[base64Decode(token)] = rank;
    }
    return table;
}

// Merging by rank, straight from the rank file: the behaviour tokenizer.json's merges must reproduce.
std::vector<int> encodeByRank(const std::map<std::string, int>& ranks, const std::string& piece) {
    // Starts from single bytes. An empty piece has no parts, so nothing is merged and no ids come
    // back.
    std::vector<std::string> parts;
    for (char byte : piece) parts.emplace_back(1, byte);
    while (parts.size() > 1) {
        int best = INT_MAX;
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = ranks.find(parts[i] + parts[i + 1]);
            // The strict comparison keeps the leftmost of equal ranks: if "aa" is the only pair
            // known, "aaa" becomes "aa" and "a".
            if (found != ranks.end() && found->second < best) best = found->second, at = i;
        }
        if (best == INT_MAX) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<int> ids;
    // A part is either a single byte or a merge found in the table, so at() can throw only when
    // the table lacks a single byte.
    for (const auto& part : parts) ids.push_back(ranks.at(part));
    return ids;
}

// A published vocabulary: its rank file, and the tokenizer.json written from it.
struct Vocabulary {
    const char* name;  // the fixture folder
    const char* rankFile;
    size_t tokens;
    std::vector<std::pair<const char*, int>> specials;
    std::vector<int> knownIds;  // decode to knownText
    std::string knownText;
};

// The known ids mix text with ids that must decode to nothing. In the multilingual list only 220
// carries text, the space; the others are special tokens, and 99999 lies above them all. In the
// English list 15496, 995 and 13 make the sentence, and 51864 is the first id past the 51864 that
// exist, since they count from 0.
const Vocabulary vocabularies[] = {
    {"multilingual",
     "multilingual.tiktoken",
     50257,
     {{"<|endoftext|>", 50257},
      {"<|startoftranscript|>", 50258},
      {"<|en|>", 50259},
      {"<|translate|>", 50358},
      {"<|transcribe|>", 50359},
      {"<|notimestamps|>", 50363},
      {"<|0.00|>", 50364},
      {"<|30.00|>", 51864}},
     {50258, 50259, 220, 50364, 51864, 50257, 99999},
     " "},
    // English-only models: GPT-2's vocabulary, control tokens from 50256, 51864 ids in all.
    {"english",
     "gpt2.tiktoken",
     50256,
     {{"<|endoftext|>", 50256},
      {"<|startoftranscript|>", 50257},
      {"<|en|>", 50258},
      {"<|translate|>", 50357},
      {"<|transcribe|>", 50358},
      {"<|nocaptions|>", 50361},
      {"<|notimestamps|>", 50362},
      {"<|0.00|>", 50363},
      {"<|30.00|>", 51863}},
     {50257, 50363, 15496, 995, 13, 50256, 51864},
     "Hello world."},
};

class WhisperTokenizerTest : public ::testing::TestWithParam<Vocabulary> {
protected:
    // Members are initialized in the order they are declared, so vocabulary must stay ahead of the
    // two that read its file and folder names.
    const Vocabulary& vocabulary = GetParam();
    const std::map<std::string, int>& rankFile = ranks(vocabulary.rankFile);
    const WhisperTokenizer& tokenizer = load(vocabulary.name);

    static const WhisperTokenizer& load(const std::string& name) {
        // GoogleTest builds a new fixture object for each test, so the cache is static: a
        // vocabulary is parsed once per run. If loading throws, nothing is stored and the next
        // test tries again.
        static std::map<std::string, WhisperTokenizer> loaded;
        if (!loaded.contains(name)) {
            loaded.emplace(name, WhisperTokenizer::load(testing::whisperFixtures() / name / "tokenizer.json"));
        }
        return loaded.at(name);
    }
};

TEST_P(WhisperTokenizerTest, EveryVocabularyTokenHasItsRankFileBytes) {
    // Without the size check, a rank file that could not be read would leave an empty table and a
    // loop that compares nothing.
    ASSERT_EQ(rankFile.size(), vocabulary.tokens);
    for (const auto& [bytes, rank] : rankFile) {
        ASSERT_EQ(tokenizer.tokenBytes(rank), bytes) << rank;
        ASSERT_FALSE(tokenizer.isSpecial(rank));
    }
}

TEST_P(WhisperTokenizerTest, SpecialTokensHaveThePublishedIds) {
    for (const auto& [content, id] : vocabulary.specials) {
        EXPECT_EQ(tokenizer.specialToken(content), id) << content;
        EXPECT_TRUE(tokenizer.isSpecial(id));
        EXPECT_EQ(tokenizer.tokenBytes(id), "");
    }
    EXPECT_EQ(tokenizer.specialToken("<|nonsense|>"), std::nullopt);
    // The end of text is in the vocabulary's text tokens as well, but its name is only text.
    const auto endOfText = tokenizer.encode("<|endoftext|>");
    EXPECT_EQ(tokenizer.decode(endOfText), "<|endoftext|>");
    // Special ids decode to nothing, so the text coming back already suggests that none was used;
    // the count states the rule directly.
    EXPECT_EQ(std::count(endOfText.begin(), endOfText.end(), *tokenizer.specialToken("<|endoftext|>")), 0);
}

TEST_P(WhisperTokenizerTest, WordsEncodeAsMergingByRankDoes) {
    std::ifstream words("/usr/share/dict/words");
    std::string word;
    // At most 4000 words are compared, each with and without a leading space, because the space
    // belongs to the token and changes the ids. encodeByRank does not split its input into
    // pre-tokens, so it is given one word at a time.
    for (int count = 0; count < 4000 && std::getline(words, word); ++count) {
        for (const auto& piece : {" " + word, word}) {
            ASSERT_EQ(tokenizer.encode(piece), encodeByRank(rankFile, piece)) << piece;
        }
    }
}

TEST_P(WhisperTokenizerTest, KnownIdsAndTextRoundTrip) {
    EXPECT_EQ(tokenizer.encode(" "), std::vector<int>{220});
    EXPECT_EQ(tokenizer.decode(vocabulary.knownIds), vocabulary.knownText);
    for (const std::string text :
         {"And so, my fellow Americans: ask not what your country can do for you.",
          "Ünïcödé — 日本語のテキスト, 12,345.67 🎉!", "  spaces\n\nand\tnewlines  ", "it's we'll they've I'd", ""}) {
        const auto ids = tokenizer.encode(text);
        EXPECT_EQ(tokenizer.decode(ids), text);
    }
    // Pre-tokens split words with their leading space and keep digits and symbols apart.
    const auto ids = tokenizer.encode(" hello 42!");
    std::vector<std::string> pieces;
    for (int id : ids) pieces.push_back(tokenizer.tokenBytes(id));
    // The space goes with the digits just as it goes with a word, while the exclamation mark
    // stands alone.
    EXPECT_EQ(pieces, (std::vector<std::string>{" hello", " 42", "!"}));
}

// Each byte its own token, so that every character is split between tokens.
TEST_P(WhisperTokenizerTest, SplitCharactersJoinAndIllFormedBytesBecomeReplacementCharacters) {
    struct Case {
        std::string bytes, text;  // the text as Python's bytes.decode("utf-8", errors="replace") gives it
    };
    // F1 80 80 could still begin a four-byte character, so when C3 breaks it off the three bytes
    // share one replacement and é follows. E0 80 can begin nothing, so E0, 80 and AF are replaced
    // separately.
    const Case cases[] = {
        {"\xC3\xA9", "é"},
        {"\xF0\x9F\x8E\x89", "🎉"},
        {"\xA0", "\uFFFD"},
        {"a\xE6\x97", "a\uFFFD"},          // a truncated character is one replacement
        {"\xE6\x97\xA5\x97", "日\uFFFD"},  // and so is a stray continuation byte
        {"\xF1\x80\x80\xC3\xA9", "\uFFFDé"},
        {"\xF0\x9F\x8Ex", "\uFFFDx"},
        // Bytes that can begin no character with the ones before them are replaced one by one.
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xFF", "\uFFFD"},
    };
    for (const auto& [bytes, text] : cases) {
        std::vector<int> ids;
        // The rank file has an entry for each single byte used here, so the decoder gets one byte
        // per id and must carry unfinished characters from one token to the next.
        for (char byte : bytes) ids.push_back(rankFile.at(std::string(1, byte)));
        EXPECT_EQ(tokenizer.decode(ids), text) << ::testing::PrintToString(bytes);
    }
}

// The name function makes test names end in the vocabulary's name instead of an index. GoogleTest
// needs these names to be unique and free of punctuation such as hyphens.
INSTANTIATE_TEST_SUITE_P(Vocabularies, WhisperTokenizerTest, ::testing::ValuesIn(vocabularies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperTokenizerLoadTest, UnusableFilesAreLoadErrors) {
    const auto folder = std::filesystem::temp_directory_path() / ("tokenizer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // These run from text that is not JSON, through another model type, to BPE models whose
    // vocabulary is too small or maps a token to a string. Each must surface as ModelLoadError
    // rather than as an exception of the JSON parser.
    const std::string contents[] = {"not json", R"({"model":{"type":"WordPiece"}})",
                                    R"({"model":{"type":"BPE","vocab":{"a":0},"merges":[]}})",
                                    R"({"model":{"type":"BPE","vocab":{"a":"x"},"merges":[]}})"};
    for (const auto& text : contents) {
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before load() reads it. Opening it again replaces the previous contents.
        std::ofstream(folder / "tokenizer.json") << text;
        EXPECT_THROW(WhisperTokenizer::load(folder / "tokenizer.json"), ModelLoadError) << text;
    }
    EXPECT_THROW(WhisperTokenizer::load(folder / "missing.json"), ModelLoadError);
    std::filesystem::remove_all(folder);
}

// Copying the added tokens once recursed through whatever they held.
TEST(WhisperTokenizerLoadTest, DeepNestingIsRefusedAsTheFileIsRead) {
    quorvel::testing::TemporaryFolder folder;
    const auto file = folder.path() / "tokenizer.json";
    std::ofstream(file) << R"({"model":{"type":"BPE","vocab":{},"merges":[]},"added_tokens":)"
                        << std::string(3000, '[') << std::string(3000, ']') << "}";
    // EXPECT_THROW would check only the type, and the message matters here too: it names the file
    // and the limit. ADD_FAILURE is reached only if load() returns.
    try {
        WhisperTokenizer::load(file);
        ADD_FAILURE() << "the tokenizer loaded";
    } catch (const ModelLoadError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The tokenizer " + file.string() + " is unusable: it is nested more than 64 levels deep.");
    }
}

}  // namespace
}  // namespace quorvel::platform
