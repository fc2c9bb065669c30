/*
 * Checks the tokenizer and the sentence encoder against arrays stored as fixtures, and the
 * provider's answers when its files are present, absent or damaged. The shared sentences are
 * indexed in step with the rows of those arrays, so adding, removing or moving one needs the
 * arrays rebuilt in the same order. Token ids must match exactly, while vectors are compared by
 * relative error, since floating-point results may differ in their last digits.
 */
#include "Platform/speech/embedding/MiniLMSentenceEmbedding.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::platform {
namespace {

// The texts the reference tokenizer and encoder saw, in the fixture's order.
const std::vector<std::string> sentences = {"The budget meeting is on Friday.",
                                            "  We cut travel costs, didn't we?  ",
                                            "Café crème à São Paulo!",
                                            "会议 Budget\tnotes\nnext",
                                            std::string(120, 'x'),
                                            ""};

std::filesystem::path modelFolder() { return testing::diarizationFixtures() / "minilm"; }

// Takes ids up to the first negative value, which pads a short row to the array's width: a row of
// 7, 8, -1, -1 gives {7, 8}. A row without a negative value is read whole.
std::vector<std::int64_t> referenceIds(const at::Tensor& row) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < row.numel() && row[i].item<float>() >= 0; ++i)
        ids.push_back(row[i].item<std::int64_t>());
    return ids;
}

TEST(WordPieceTokenizer, SplitsLikeBert) {
    const WordPieceTokenizer tokenizer = WordPieceTokenizer::load(modelFolder() / "tokenizer.json");
    const at::Tensor expected = testing::fixtureArray("sentence_ids");
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        EXPECT_EQ(tokenizer.encode(sentences[i], 256), referenceIds(expected[static_cast<std::int64_t>(i)]))
            << sentences[i];
    }
    // Accents and case are dropped, each punctuation mark is a word of its own even without spaces
    // around it, and the double space adds no empty word.
    EXPECT_EQ(tokenizer.words("Didn't  café,ok"), (std::vector<std::string>{"didn", "'", "t", "cafe", ",", "ok"}));
    // The dotted and dotless i's are one letter, as the keyword search sees them.
    for (const char* spelling : {"Işık DİYARBAKIR", "ışık diyarbakır", "IŞIK Diyarbakir"}) {
        EXPECT_EQ(tokenizer.words(spelling), (std::vector<std::string>{"isik", "diyarbakir"})) << spelling;
    }
    // Long texts are cut to the token budget, still closed by [SEP].
    std::string longText;
    // Each word gives at least one token, so 300 of them exceed the budget of 256 before any
    // special token is counted.
    for (int i = 0; i < 300; ++i) longText += "budget ";
    EXPECT_EQ(tokenizer.encode(longText, 256), referenceIds(testing::fixtureArray("sentence_ids_cut")));
}

TEST(WordPieceTokenizer, RejectsFilesWithoutAWordPieceVocabulary) {
    quorvel::testing::TemporaryFolder folder;
    for (const std::string json : {"not json", "[]", R"({"model": {"type": "BPE", "vocab": {}}})",
                                   R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}})",
                                   R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": "zero"}}})"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // load opens the file. Opening it again truncates it, so no case sees the previous one's
        // text.
        std::ofstream(folder.path() / "tokenizer.json") << json;
        EXPECT_THROW(WordPieceTokenizer::load(folder.path() / "tokenizer.json"), ModelLoadError) << json;
    }
    EXPECT_THROW(WordPieceTokenizer::load("/nonexistent/tokenizer.json"), ModelLoadError);
}

TEST(MiniLMSentenceEmbedding, MatchesTheReferenceEncoder) {
    testing::useFewThreads();
    const auto model = MiniLMSentenceEmbedding::load(modelFolder());
    EXPECT_EQ(model->dimension(), 48);
    EXPECT_EQ(model->revision(), MiniLMSentenceEmbedding::modelRevision);
    const at::Tensor expected = testing::fixtureArray("sentence_vectors");
    // One at a time through the service, and all at once with padding.
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto vector = model->vector(sentences[i]);
        ASSERT_TRUE(vector.has_value());
        const at::Tensor actual = at::tensor(*vector).to(at::kFloat);
        EXPECT_LT(testing::relativeError(actual, expected[static_cast<std::int64_t>(i)], 1e-2), 1e-4) << sentences[i];
    }
    // The 120-letter text and the empty one share this batch, so a result that depended on the
    // padding would miss the tolerance.
    EXPECT_LT(testing::relativeError(model->embed(sentences), expected, 1e-2), 1e-4);
}

TEST(MiniLMEmbeddingProvider, OffersEnglishOnceTheFilesArePresent) {
    const MiniLMEmbeddingProvider provider(modelFolder());
    const auto english = provider.sentenceEmbedding("en");
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(provider.sentenceEmbedding("en"), english);  // loaded once and shared
    EXPECT_EQ(provider.sentenceEmbedding("de"), nullptr);
    EXPECT_EQ(MiniLMEmbeddingProvider("/nonexistent").sentenceEmbedding("en"), nullptr);

    // A damaged download is no embedding rather than an error.
    const auto broken = std::filesystem::path(::testing::TempDir()) / "broken-minilm";
    // An existing folder is no error here, and the copy below overwrites, so leftovers of an
    // interrupted run do no harm.
    std::filesystem::create_directories(broken);
    std::filesystem::copy_file(modelFolder() / "tokenizer.json", broken / "tokenizer.json",
                               std::filesystem::copy_options::overwrite_existing);
    // The tokenizer is intact, so only the weights can make this load fail.
    std::ofstream(broken / "model.safetensors") << "truncated";
    EXPECT_EQ(MiniLMEmbeddingProvider(broken).sentenceEmbedding("en"), nullptr);
    std::filesystem::remove_all(broken);
}

}  // namespace
}  // namespace quorvel::platform
