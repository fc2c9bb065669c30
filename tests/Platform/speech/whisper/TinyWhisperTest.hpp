#pragma once

#include <gtest/gtest.h>

#include "Platform/speech/whisper/WhisperCheckpoint.hpp"
#include "Platform/speech/whisper/WhisperFixtures.hpp"

namespace quorvel::platform::testing {

// The tiny test checkpoint and its encoding of jfk, loaded once per test suite.
class TinyWhisperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        checkpoint = new WhisperCheckpoint(WhisperCheckpoint::load(whisperFixtures() / "tiny"));
        audio = new at::Tensor(checkpoint->model->encode(whisperArray("jfk_mel_80")));
    }
    static void TearDownTestSuite() {
        delete audio;
        delete checkpoint;
    }
    static inline WhisperCheckpoint* checkpoint = nullptr;
    static inline at::Tensor* audio = nullptr;
};

}  // namespace quorvel::platform::testing
