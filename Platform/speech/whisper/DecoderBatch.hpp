#pragma once

#include <ATen/ATen.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/speech/TensorTeam.hpp"
#include "Platform/speech/whisper/WhisperModel.hpp"

namespace quorvel::platform {

// The decoder steps of windows that different threads decode at the same time, run together as one
// job of a tensor team, so that each step reads the model's weights once for all the windows. A
// window takes a seat while it steps; a step runs as soon as every seated window has asked for its
// next token, so windows join and leave between any two steps. The logits are exactly those of
// stepping each window alone.
class DecoderBatch {
public:
    explicit DecoderBatch(TensorTeam& team);
    ~DecoderBatch() = default;  // every seat has been left by then
    DecoderBatch(const DecoderBatch&) = delete;
    DecoderBatch& operator=(const DecoderBatch&) = delete;

    TensorTeam& team() const { return team_; }

    // One window's place in the batch, from construction to destruction. Used by one thread only,
    // which must not feed or reset the decoder while a step of its own is under way.
    class Seat {
    public:
        Seat(DecoderBatch& batch, WhisperDecoder& decoder);
        ~Seat();
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;

        // Feeds one token with the other seats' tokens: logits [vocabSize], as decoder.step(token)
        // gives, and its errors. Not from the thread that serves the team.
        at::Tensor step(int token);
        WhisperDecoder& decoder() const { return decoder_; }

    private:
        DecoderBatch& batch_;
        WhisperDecoder& decoder_;
    };

private:
    struct Request;

    // Hands the pending requests to the team as one step; under the mutex.
    void dispatch();
    // Tells the requests' seats that their step is over; under the mutex.
    static void finish(const std::vector<Request*>& requests);
    static void answer(const std::vector<Request*>& requests);

    TensorTeam& team_;
    std::mutex mutex_;
    std::size_t seats_ = 0;
    std::vector<Request*> pending_;
};

}  // namespace quorvel::platform
