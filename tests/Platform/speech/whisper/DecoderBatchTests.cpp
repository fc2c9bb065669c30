/*
 * Checks that decoders sharing one batch, each stepped from its own thread, give bit for bit the
 * logits they give when stepped directly. A thread builds its decoder, takes a seat for it and
 * waits on a latch until every seat is taken; its steps then go through the seat while the
 * fixture's server thread serves the team. Results are compared only after the threads have
 * joined.
 */
#include "Platform/speech/whisper/DecoderBatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "Platform/speech/whisper/TinyWhisperTest.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform {
namespace {

// The batch's team served by a thread of its own, as the recognizer's calling thread serves it.
class DecoderBatchTest : public testing::TinyWhisperTest {
protected:
    // The order of these members matters: they are destroyed in reverse, so the server is stopped
    // and joined while the batch and the team still exist.
    TensorTeam team{2};
    DecoderBatch batch{team};
    std::jthread server{[this](std::stop_token until) { team.serve(until); }};
};

// What one window feeds: its tokens, and after which of them it starts again from nothing (as a
// temperature fallback does).
struct Script {
    at::Tensor audio;
    std::vector<int> tokens;
    size_t resetAfter = 0;  // 0: never
};

// The decoder must be the one behind step, since a reset goes to it directly even when the tokens
// go through a seat. With 7 tokens and resetAfter 2, the first two are fed, the decoder is
// emptied, and the other five start from nothing.
std::vector<at::Tensor> play(const Script& script, const std::function<at::Tensor(int)>& step,
                             WhisperDecoder& decoder) {
    std::vector<at::Tensor> logits;
    for (size_t i = 0; i < script.tokens.size(); ++i) {
        logits.push_back(step(script.tokens[i]));
        if (i + 1 == script.resetAfter) decoder.reset();
    }
    return logits;
}

// Windows of different lengths join at once, restart, and leave one by one; each gets exactly the
// logits it gets alone.
TEST_F(DecoderBatchTest, WindowsSteppedOnTheirOwnThreadsGetTheirOwnLogits) {
    const auto text = testing::whisperManifest().at("tiny_tokens").get<std::vector<int>>();
    // The scripts below take prefixes of up to 8 tokens, which a shorter text could not supply.
    ASSERT_GE(text.size(), 8u);
    const auto part = [&](size_t count) { return std::vector<int>(text.begin(), text.begin() + count); };
    const std::vector<Script> scripts{{*audio, part(text.size()), 0},
                                      {audio->flip(0).contiguous(), part(3), 0},
                                      {*audio * 0.5, part(8), 5},
                                      {*audio, part(7), 2}};
    std::vector<std::vector<at::Tensor>> expected;
    for (const auto& script : scripts) {
        WhisperDecoder decoder(*checkpoint->model, script.audio);
        expected.push_back(play(script, [&](int token) { return decoder.step(token); }, decoder));
    }

    // Sized before the threads start, so each one writes its own element and none is moved
    // meanwhile.
    std::vector<std::vector<at::Tensor>> got(scripts.size());
    // Without this wait, a fast thread could finish before the others are seated, and the windows
    // would never be stepped together.
    std::latch seated(static_cast<std::ptrdiff_t>(scripts.size()));
    {
        std::vector<std::jthread> threads;
        for (size_t w = 0; w < scripts.size(); ++w) {
            threads.emplace_back([&, w] {
                WhisperDecoder decoder(*checkpoint->model, scripts[w].audio);
                // Declared after the decoder, so the seat is given up before the decoder goes.
                DecoderBatch::Seat seat(batch, decoder);
                seated.arrive_and_wait();
                got[w] = play(scripts[w], [&](int token) { return seat.step(token); }, decoder);
            });
        }
    }
    for (size_t w = 0; w < scripts.size(); ++w) {
        ASSERT_EQ(got[w].size(), expected[w].size()) << w;
        for (size_t i = 0; i < got[w].size(); ++i) EXPECT_TRUE(at::equal(got[w][i], expected[w][i])) << w << ", " << i;
    }
}

TEST_F(DecoderBatchTest, ATokenThatCannotBeFedFailsOnlyItsOwnWindow) {
    const int vocabulary = checkpoint->model->config().vocabSize;
    WhisperDecoder alone(*checkpoint->model, *audio);
    const auto expected = alone.step(5);
    std::latch seated(2);
    at::Tensor good;
    bool failed = false;
    {
        std::jthread first([&] {
            WhisperDecoder decoder(*checkpoint->model, *audio);
            DecoderBatch::Seat seat(batch, decoder);
            seated.arrive_and_wait();
            good = seat.step(5);
        });
        std::jthread second([&] {
            WhisperDecoder decoder(*checkpoint->model, *audio);
            DecoderBatch::Seat seat(batch, decoder);
            seated.arrive_and_wait();
            try {
                // Valid ids run from 0 to vocabulary - 1, so this is the first one out of range.
                seat.step(vocabulary);
            } catch (const std::out_of_range&) {
                // Position 0 shows that the refused token did not advance the decoder.
                failed = decoder.position() == 0;
            }
        });
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(at::equal(good, expected));
}

}  // namespace
}  // namespace quorvel::platform
