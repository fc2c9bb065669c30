#pragma once

#include <ATen/ATen.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/speech/whisper/WhisperModel.hpp"

namespace quorvel::platform {

// The decoder steps of windows that different threads decode at the same time, run together on a
// thread of the batch's own, so that each step reads the model's weights once for all the windows.
// A window takes a seat while it steps; a step runs as soon as every seated window has asked for
// its next token, so windows join and leave between any two steps; a window alone steps on its own
// thread. The logits are exactly those of stepping each window alone.
class DecoderBatch {
public:
    DecoderBatch();
    ~DecoderBatch();  // every seat has been left by then
    DecoderBatch(const DecoderBatch&) = delete;
    DecoderBatch& operator=(const DecoderBatch&) = delete;

    // One window's place in the batch, from construction to destruction. Used by one thread only,
    // which must not feed or reset the decoder while a step of its own is under way.
    class Seat {
    public:
        Seat(DecoderBatch& batch, WhisperDecoder& decoder);
        ~Seat();
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;

        // Feeds one token with the other seats' tokens: logits [vocabSize], as decoder.step(token)
        // gives, and its errors. While the calling thread waits, the batch computes with its threads.
        at::Tensor step(int token);
        WhisperDecoder& decoder() const { return decoder_; }

    private:
        DecoderBatch& batch_;
        WhisperDecoder& decoder_;
        int threads_;  // the calling thread's compute threads, lent to the batch while it waits
    };

private:
    struct Request;

    void runSteps();
    static void answer(const std::vector<Request*>& requests);

    std::mutex mutex_;
    std::condition_variable ready_;  // a step can run, or the batch ends
    std::size_t seats_ = 0;
    std::vector<Request*> pending_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace quorvel::platform
