/*
 * Checks the Whisper encoder, decoder and checkpoint loader against stored references and against
 * other routes to the same numbers. Most tests take a tiny checkpoint and its encoded audio from
 * the shared fixture, build a WhisperDecoder on them and compare logits. Stored arrays are matched
 * within a small relative error; results that must not depend on threads, batching or the rows
 * asked for are compared bit for bit. A decoder keeps its position and earlier tokens between
 * calls, so a test that replays the text on one calls reset() in between.
 */
#include "Platform/speech/whisper/WhisperModel.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <stop_token>

#include "Platform/hub/ModelFolders.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/whisper/WhisperCheckpoint.hpp"
#include "Platform/speech/whisper/TinyWhisperTest.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

using testing::relativeError;
using testing::whisperArray;

class WhisperModelTest : public testing::TinyWhisperTest {};

TEST_F(WhisperModelTest, ReadsTheSpecialTokensOfItsVocabulary) {
    const auto& special = checkpoint->special;
    EXPECT_EQ(special.endOfText, 1000);
    EXPECT_EQ(special.startOfTranscript, 1001);
    // Counted on from 1002, 99 languages would end at 1100, two below transcribe at 1102.
    EXPECT_EQ(special.languages.front(), (std::pair<std::string, int>{"en", 1002}));
    EXPECT_EQ(special.languages.size(), 99u);
    EXPECT_EQ(special.transcribe, 1102);
    EXPECT_EQ(special.noTimestamps, 1106);
    EXPECT_EQ(special.timestampBegin, 1107);
    // The pairs are not sorted, {0, 3} comes last, so this also checks that the order of the list
    // is kept.
    EXPECT_EQ(checkpoint->model->alignmentHeads(), (std::vector<std::pair<int, int>>{{1, 0}, {1, 2}, {0, 3}}));
}

TEST_F(WhisperModelTest, EncoderMatchesTheReference) {
    const auto expected = whisperArray("tiny_encoder_output");
    ASSERT_EQ(audio->sizes(), expected.sizes());
    EXPECT_LT(relativeError(*audio, expected), 1e-4);
}

// Encoding a window of the accurate model takes seconds: a stop ends it between layers.
TEST_F(WhisperModelTest, AStoppedEncodingIsCancelled) {
    // The stop is requested before encoding starts, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(checkpoint->model->encode(whisperArray("jfk_mel_80"), stop.get_token()), RecognitionCancelled);
}

// Each layer passes the rounding of the ones before it on, amplified, as large-v3-turbo's 32 layers
// do: arithmetic narrower than fp32 anywhere in a layer stands far out at the end of a deep encoder.
TEST(WhisperDeepModelTest, EncoderOfManyLayersStaysCloseToExactArithmetic) {
    const auto checkpoint = WhisperCheckpoint::load(testing::whisperFixtures() / "deep");
    // The error bound below means little for a shallow model, so a fixture of another depth ends
    // the test here.
    ASSERT_EQ(checkpoint.model->config().encoderLayers, 32);
    const auto expected = whisperArray("deep_encoder_output");
    const auto states = checkpoint.model->encode(whisperArray("jfk_mel_80"));
    // Shapes must agree before the subtraction below, which could otherwise broadcast one tensor
    // over the other and still give a number.
    ASSERT_EQ(states.sizes(), expected.sizes());
    // The largest deviation over the largest expected magnitude: with a peak of 20, no element may
    // be off by 0.0002 or more.
    const double error = ((states - expected).abs().max() / expected.abs().max()).item<double>();
    EXPECT_LT(error, 1e-5);
}

// The reference was computed over the whole text at once, so a step that loses or misplaces what
// earlier tokens left behind shows up at its own index i.
TEST_F(WhisperModelTest, CachedDecoderStepsMatchTheFullSequenceReference) {
    const auto tokens = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    const auto expectedLogits = whisperArray("tiny_logits");
    const auto expectedScores = whisperArray("tiny_alignment_scores");  // [heads, tokens, frames]
    WhisperDecoder decoder(*checkpoint->model, *audio);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass checks that reset() forgets the first
        for (size_t i = 0; i < tokens.size(); ++i) {
            at::Tensor scores;
            // One step gives the logits that follow this token and fills scores for it alone,
            // which is why the reference is cut at token i along its second dimension.
            const auto logits = decoder.step(tokens[i], &scores);
            EXPECT_LT(relativeError(logits, expectedLogits[i]), 1e-4) << i;
            // Keys held in 16 bits on both sides: one lying at a rounding boundary may round either way.
            EXPECT_LT(relativeError(scores, expectedScores.select(1, i)), 2e-3) << i;
        }
        // The audio given to the constructor survives a reset; only the text is forgotten, so the
        // same expectations hold for the second pass.
        decoder.reset();
    }
}

// Feeds the same text through step() and through feed(), cut in two at several places, and expects
// the same logits, scores and position. The steps are the yardstick here, not a stored array.
TEST_F(WhisperModelTest, OnePassOverTokensMatchesTheirSteps) {
    const auto tokens = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    WhisperDecoder decoder(*checkpoint->model, *audio);
    std::vector<at::Tensor> stepLogits, stepScores;
    for (int token : tokens) {
        at::Tensor scores;
        stepLogits.push_back(decoder.step(token, &scores));
        stepScores.push_back(scores);
    }
    const auto expectedLogits = at::stack(stepLogits);
    // Stacking along dimension 1 turns the scores of single tokens into [heads, tokens, frames],
    // the layout in which feed() returns them for several tokens.
    const auto expectedScores = at::stack(stepScores, 1);
    // Softmax over the ids below endOfText only, 0 to 999 in this vocabulary. It bounds the
    // absolute change of each text probability, which a relative error over all the logits does
    // not show directly.
    const auto textProbabilities = [&](const at::Tensor& logits) {
        return at::softmax(logits.narrow(1, 0, checkpoint->special.endOfText), 1);
    };
    // Passes that start at the first position and after cached ones; a single token is a step.
    for (const size_t cut : {size_t(0), size_t(1), size_t(4), tokens.size() - 1}) {
        // Without this the second cut would continue after the tokens of the first.
        decoder.reset();
        std::vector<at::Tensor> logits, scores;
        // With ten tokens a cut at 4 gives the passes [0, 4) and [4, 10), the second on top of
        // cached tokens. A cut at 0 leaves the first range empty; it is skipped, since feed()
        // throws on no tokens.
        for (const auto& [begin, end] : {std::pair{size_t(0), cut}, std::pair{cut, tokens.size()}}) {
            if (begin == end) continue;
            at::Tensor passScores;
            logits.push_back(decoder.feed(std::span(tokens).subspan(begin, end - begin), &passScores));
            scores.push_back(passScores);
        }
        // The position counts tokens, however they were split into passes.
        EXPECT_EQ(decoder.position(), static_cast<int>(tokens.size()));
        const auto allLogits = at::cat(logits);
        EXPECT_LT(relativeError(allLogits, expectedLogits), 1e-4) << cut;
        EXPECT_LT(relativeError(at::cat(scores, 1), expectedScores), 1e-4) << cut;
        EXPECT_LT((textProbabilities(allLogits) - textProbabilities(expectedLogits)).abs().max().item<double>(), 1e-4)
            << cut;
    }
}

// The third argument of feed() limits which positions get logits, not which tokens are fed: with
// ten tokens and 5, rows 5 to 9 come back. Leaving out the earlier rows must not change a bit of
// the others.
TEST_F(WhisperModelTest, LogitsOfTheLaterPositionsAloneAreTheSameAsAmongAll) {
    const auto tokens = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    WhisperDecoder decoder(*checkpoint->model, *audio);
    const auto all = decoder.feed(tokens);
    for (const int from : {1, 5, static_cast<int>(tokens.size()) - 1}) {
        decoder.reset();
        EXPECT_TRUE(at::equal(decoder.feed(tokens, nullptr, from), all.narrow(0, from, all.size(0) - from))) << from;
    }
    // The first position must be one of the tokens fed: for ten tokens that is 0 to 9, so -1 and
    // 10 both throw, and they do so before the decoder has moved.
    for (const int from : {-1, static_cast<int>(tokens.size())}) {
        decoder.reset();
        EXPECT_THROW(decoder.feed(tokens, nullptr, from), std::out_of_range) << from;
        EXPECT_EQ(decoder.position(), 0);
    }
}

// However many windows are in flight, one team computes each of them on all its threads: audio
// states, caches, steps and passes must not depend on how many threads computed them.
TEST_F(WhisperModelTest, EncoderAndDecoderGiveTheSameOnAnyNumberOfThreads) {
    const auto tokens = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    const auto features = whisperArray("jfk_mel_80");
    // The count is put back after the loop; otherwise the last one tried would stay in force for
    // later tests on this thread.
    const int own = at::get_num_threads();
    std::vector<at::Tensor> states, fed, stepped;
    for (const int threads : {1, 3, 8}) {
        TensorRuntime::setThreadCount(threads);
        states.push_back(checkpoint->model->encode(features));
        // The decoder works on the states of this same thread count, so a difference in the
        // encoder would carry over into the logits. The states are compared first below, which
        // tells the two apart.
        WhisperDecoder decoder(*checkpoint->model, states.back());
        fed.push_back(decoder.feed(tokens));
        decoder.reset();
        std::vector<at::Tensor> steps;
        for (const int token : tokens) steps.push_back(decoder.step(token));
        stepped.push_back(at::stack(steps));
    }
    TensorRuntime::setThreadCount(own);
    for (size_t i = 1; i < states.size(); ++i) {
        // Exact equality with the single-threaded run: a sum split differently among threads would
        // already round differently and fail.
        EXPECT_TRUE(at::equal(states[i], states.front())) << i;
        EXPECT_TRUE(at::equal(fed[i], fed.front())) << i;
        EXPECT_TRUE(at::equal(stepped[i], stepped.front())) << i;
    }
}

// Windows of different audio at different points of their text: stepped together, each row is what
// the window gives when stepped alone from the same state, also once a window has left.
TEST_F(WhisperModelTest, DecodersSteppedTogetherGiveExactlyTheirOwnLogits) {
    const auto tokens = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    // One encoding gives three different inputs: as it is, reversed along its first dimension, and
    // halved. A row computed from a neighbour's audio would then not match.
    const std::vector<at::Tensor> audios{*audio, audio->flip(0).contiguous(), *audio * 0.5};
    const std::vector<size_t> fedBefore{0, 4, 6};  // the text has 10 tokens
    std::vector<std::unique_ptr<WhisperDecoder>> together, alone;
    for (size_t i = 0; i < audios.size(); ++i) {
        // Both sets get the same audio and the same opening tokens in the same way, so any later
        // difference comes from stepping together.
        for (auto* set : {&together, &alone}) {
            set->push_back(std::make_unique<WhisperDecoder>(*checkpoint->model, audios[i]));
            if (fedBefore[i] > 0) set->back()->feed(std::span(tokens).first(fedBefore[i]));
        }
    }
    // Window 1 leaves after two steps and window 0 after three. Window 2 starts at token 6 and
    // takes all four steps, up to token 9, the last of the text.
    const std::vector<std::vector<size_t>> steps{{0, 1, 2}, {0, 1, 2}, {0, 2}, {2}};
    std::vector<size_t> fed = fedBefore;
    for (const auto& members : steps) {
        std::vector<WhisperDecoder*> decoders;
        std::vector<int> next;
        for (size_t i : members) {
            decoders.push_back(together[i].get());
            // The count moves on as the token is taken, hence the "- 1" in the failure message
            // below.
            next.push_back(tokens[fed[i]++]);
        }
        const auto logits = WhisperDecoder::stepTogether(decoders, next);
        ASSERT_EQ(logits.size(0), static_cast<int64_t>(members.size()));
        for (size_t row = 0; row < members.size(); ++row) {
            // Rows follow the order of the decoders passed in, not the window numbers: in the
            // third step row 1 belongs to window 2. Stepping the lone decoder here also keeps it
            // level with its twin.
            EXPECT_TRUE(at::equal(logits[static_cast<int64_t>(row)], alone[members[row]]->step(next[row])))
                << "window " << members[row] << " at position " << fed[members[row]] - 1;
        }
    }
}

TEST_F(WhisperModelTest, DecodersThatCannotStepTogetherAreLeftAsTheyWere) {
    const auto& config = checkpoint->model->config();
    WhisperDecoder ready(*checkpoint->model, *audio), full(*checkpoint->model, *audio);
    // Fills every position of the text context, so this decoder cannot take another token.
    full.feed(std::vector<int>(config.textContext, 1));
    const auto stepBoth = [&](std::vector<WhisperDecoder*> decoders, std::vector<int> tokens) {
        WhisperDecoder::stepTogether(decoders, tokens);
    };
    // Refused in turn: a decoder without room, one decoder given twice, more tokens than decoders,
    // and nothing to step.
    EXPECT_THROW(stepBoth({&ready, &full}, {1, 1}), std::length_error);
    EXPECT_THROW(stepBoth({&ready, &ready}, {1, 1}), std::invalid_argument);
    EXPECT_THROW(stepBoth({&ready}, {1, 1}), std::invalid_argument);
    EXPECT_THROW(stepBoth({}, {}), std::invalid_argument);
    WhisperDecoder other(*checkpoint->model, *audio);
    // The bad id belongs to the second decoder. That the first still stands at 0 afterwards shows
    // that all tokens are checked before any decoder moves.
    EXPECT_THROW(stepBoth({&ready, &other}, {1, config.vocabSize}), std::out_of_range);
    EXPECT_EQ(ready.position(), 0);
    EXPECT_EQ(other.position(), 0);
    EXPECT_EQ(full.position(), config.textContext);
}

// The checkpoint is fp32 and held in 16 bits; the fp32 model's greedy path must survive that.
TEST_F(WhisperModelTest, SixteenBitWeightsKeepTheFullPrecisionResults) {
    const auto manifest = testing::whisperManifest();
    const auto tokens = manifest.at("tiny_tokens").get<std::vector<int>>();
    const auto expected = manifest.at("tiny_fp32_greedy_tokens").get<std::vector<int>>();
    ASSERT_GT(manifest.at("tiny_fp32_greedy_lead").get<double>(), 1e-2);  // no near tie to flip
    WhisperDecoder decoder(*checkpoint->model, *audio);
    // The bound is a hundred times wider than for the other logits, because this reference comes
    // from the fp32 weights and not from the 16-bit ones.
    EXPECT_LT(relativeError(decoder.feed(tokens), whisperArray("tiny_fp32_logits")), 1e-2);

    decoder.reset();
    const size_t prompt = 3;
    // The first three tokens are taken from the expected path as the prompt; from there on the
    // model chooses each token itself.
    std::vector<int> greedy(expected.begin(), expected.begin() + prompt);
    at::Tensor logits;
    for (size_t i = 0; i < prompt; ++i) logits = decoder.step(greedy[i]);
    while (greedy.size() < expected.size()) {
        // Masks whatever is already in the path, prompt included, so argmax has to pick a new
        // token each time. The fp32 path can only be reproduced under the same rule.
        for (int token : greedy) logits[token] = -std::numeric_limits<float>::infinity();  // each token once
        greedy.push_back(static_cast<int>(logits.argmax().item<int64_t>()));
        logits = decoder.step(greedy.back());
    }
    EXPECT_EQ(greedy, expected);
    // Counting starts after the prompt, so only timestamps that the model chose are counted.
    const auto timestamps = std::count_if(greedy.begin() + prompt, greedy.end(),
                                          [&](int token) { return checkpoint->special.isTimestamp(token); });
    EXPECT_GT(timestamps, 0);  // the path checks timestamps as well as text
}

TEST_F(WhisperModelTest, RejectsTokensOutsideTheVocabularyOrTheContext) {
    WhisperDecoder decoder(*checkpoint->model, *audio);
    const auto& config = checkpoint->model->config();
    EXPECT_THROW(decoder.step(-1), std::out_of_range);
    // Ids run from 0 to vocabSize - 1, so vocabSize itself is the first one refused.
    EXPECT_THROW(decoder.step(config.vocabSize), std::out_of_range);
    // The first token is valid, yet the position checked below is still 0: a pass is taken whole
    // or not at all.
    EXPECT_THROW(decoder.feed(std::vector<int>{1, config.vocabSize}), std::out_of_range);
    EXPECT_THROW(decoder.feed(std::vector<int>{}), std::invalid_argument);
    EXPECT_EQ(decoder.position(), 0);
    // One token too many is refused without using up any room. The next line relies on that, as it
    // fills the context exactly.
    EXPECT_THROW(decoder.feed(std::vector<int>(config.textContext + 1, 1)), std::length_error);
    decoder.feed(std::vector<int>(config.textContext, 1));
    EXPECT_THROW(decoder.step(1), std::length_error);
}

TEST(WhisperCheckpointTest, EnglishOnlyModelsHaveThePublishedControlTokensAndNoLanguages) {
    const auto checkpoint = WhisperCheckpoint::load(testing::whisperFixtures() / "tiny-en");
    const auto& special = checkpoint.special;
    EXPECT_EQ(checkpoint.model->config().vocabSize, 51864);
    EXPECT_EQ(special.endOfText, 50256);
    EXPECT_EQ(special.startOfTranscript, 50257);
    EXPECT_EQ(special.translate, 50357);
    EXPECT_EQ(special.transcribe, 50358);
    EXPECT_EQ(special.noSpeech, 50361);
    EXPECT_EQ(special.noTimestamps, 50362);
    // With 51864 ids in all, timestamps have 50363 to 51863, which makes 1501.
    EXPECT_EQ(special.timestampBegin, 50363);
    // The ids 50258 to 50356 lie between startOfTranscript and translate, as many as the 99
    // languages of a multilingual model, but must not be offered as languages here.
    EXPECT_TRUE(special.languages.empty());
}

TEST(WhisperCheckpointTest, IncompleteOrCorruptFoldersAreLoadErrors) {
    const auto source = testing::whisperFixtures() / "tiny";
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("checkpoint-" + std::to_string(::getpid()));
    struct Case {
        const char* file;
        const char* contents;  // nullptr: leave the file out
    };
    const Case cases[] = {{"config.json", nullptr},
                          {"tokenizer.json", ""},
                          {"config.json", R"({"d_model": 64})"},
                          {"generation_config.json", "{}"},
                          {"generation_config.json", R"({"is_multilingual": "no"})"},
                          {"model.safetensors", "\x10\0\0\0\0\0\0\0{}"}};
    for (const auto& [file, contents] : cases) {
        // Each case starts from a fresh copy of the good folder, so the one file changed below is
        // the only thing that can make loading fail.
        std::filesystem::remove_all(folder);
        std::filesystem::copy(source, folder);
        if (contents) {
            std::ofstream(folder / file, std::ios::trunc) << contents;
        } else {
            std::filesystem::remove(folder / file);
        }
        EXPECT_THROW(WhisperCheckpoint::load(folder), ModelLoadError) << file;
        // Expects true just when the file was replaced by some text. This check looks at whether
        // files are there and filled, not at what they say: with "{}" it passes although loading
        // fails.
        EXPECT_EQ(ModelFolders::hasRecognizerFiles(folder), contents && *contents) << file;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvel::platform
