#include "Platform/speech/whisper/DecoderBatch.hpp"

#include <exception>

namespace quorvel::platform {

struct DecoderBatch::Request {
    WhisperDecoder* decoder;
    int token;
    at::Tensor logits;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable finished;
};

DecoderBatch::DecoderBatch(TensorTeam& team) : team_(team) {}

DecoderBatch::Seat::Seat(DecoderBatch& batch, WhisperDecoder& decoder) : batch_(batch), decoder_(decoder) {
    std::lock_guard lock(batch_.mutex_);
    ++batch_.seats_;
}

DecoderBatch::Seat::~Seat() {
    std::lock_guard lock(batch_.mutex_);
    --batch_.seats_;
    // The others may all have been waiting for this window alone.
    if (!batch_.pending_.empty() && batch_.pending_.size() == batch_.seats_) batch_.dispatch();
}

at::Tensor DecoderBatch::Seat::step(int token) {
    std::unique_lock lock(batch_.mutex_);
    Request request{&decoder_, token, {}, {}, false, {}};
    batch_.pending_.push_back(&request);
    if (batch_.pending_.size() == batch_.seats_) batch_.dispatch();
    request.finished.wait(lock, [&] { return request.done; });
    if (request.error) std::rethrow_exception(request.error);
    return request.logits;
}

void DecoderBatch::dispatch() {
    std::vector<Request*> requests;
    requests.swap(pending_);
    try {
        team_.post([this, requests] {
            answer(requests);
            std::lock_guard lock(mutex_);
            finish(requests);
        });
    } catch (...) {
        // Not handed over: the windows waiting for it see why rather than wait for ever.
        for (auto* request : requests) request->error = std::current_exception();
        finish(requests);
    }
}

void DecoderBatch::finish(const std::vector<Request*>& requests) {
    for (auto* request : requests) {
        request->done = true;
        request->finished.notify_one();  // under the lock: the request lives until its seat sees it done
    }
}

void DecoderBatch::answer(const std::vector<Request*>& requests) {
    try {
        std::vector<WhisperDecoder*> decoders;
        std::vector<int> tokens;
        for (const auto* request : requests) {
            decoders.push_back(request->decoder);
            tokens.push_back(request->token);
        }
        const auto logits = WhisperDecoder::stepTogether(decoders, tokens);
        for (size_t i = 0; i < requests.size(); ++i) requests[i]->logits = logits[static_cast<int64_t>(i)];
        return;
    } catch (...) {
        // A step that fails together changed no decoder: each takes its own step, so that only a
        // window whose token cannot be fed sees the error.
    }
    for (auto* request : requests) {
        try {
            request->logits = request->decoder->step(request->token);
        } catch (...) {
            request->error = std::current_exception();
        }
    }
}

}  // namespace quorvel::platform
