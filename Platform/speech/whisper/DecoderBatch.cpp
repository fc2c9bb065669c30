#include "Platform/speech/whisper/DecoderBatch.hpp"

#include <ATen/Parallel.h>

#include <exception>
#include <numeric>

#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {

struct DecoderBatch::Request {
    WhisperDecoder* decoder;
    int token;
    int threads;
    at::Tensor logits;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable finished;
};

DecoderBatch::DecoderBatch() : thread_([this] { runSteps(); }) {}

DecoderBatch::~DecoderBatch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

DecoderBatch::Seat::Seat(DecoderBatch& batch, WhisperDecoder& decoder)
    : batch_(batch), decoder_(decoder), threads_(at::get_num_threads()) {
    std::lock_guard lock(batch_.mutex_);
    ++batch_.seats_;
}

DecoderBatch::Seat::~Seat() {
    bool complete = false;
    {
        std::lock_guard lock(batch_.mutex_);
        --batch_.seats_;
        // The others may all have been waiting for this window alone.
        complete = !batch_.pending_.empty() && batch_.pending_.size() == batch_.seats_;
    }
    if (complete) batch_.ready_.notify_one();
}

at::Tensor DecoderBatch::Seat::step(int token) {
    std::unique_lock lock(batch_.mutex_);
    // A window alone steps on its own thread: no hand-over, and no second team of compute threads
    // beside its own (OpenMP makes every team's threads wait less eagerly once they outnumber the
    // processors). A window that joins meanwhile waits for this one's next step.
    if (batch_.seats_ == 1) {
        lock.unlock();
        return decoder_.step(token);
    }
    Request request{&decoder_, token, threads_, {}, {}, false, {}};
    batch_.pending_.push_back(&request);
    if (batch_.pending_.size() == batch_.seats_) batch_.ready_.notify_one();
    request.finished.wait(lock, [&] { return request.done; });
    if (request.error) std::rethrow_exception(request.error);
    return request.logits;
}

void DecoderBatch::runSteps() {
    int threads = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return ending_ || (!pending_.empty() && pending_.size() == seats_); });
        if (ending_) return;
        const auto requests = std::move(pending_);
        pending_.clear();
        lock.unlock();
        const int lent = std::accumulate(requests.begin(), requests.end(), 0,
                                         [](int sum, const Request* request) { return sum + request->threads; });
        if (lent != threads) TensorRuntime::setThreadCount(threads = lent);
        answer(requests);
        lock.lock();
        for (auto* request : requests) {
            request->done = true;
            request->finished.notify_one();  // under the lock: the request lives until its seat sees it done
        }
    }
}

void DecoderBatch::answer(const std::vector<Request*>& requests) {
    std::vector<WhisperDecoder*> decoders;
    std::vector<int> tokens;
    for (const auto* request : requests) {
        decoders.push_back(request->decoder);
        tokens.push_back(request->token);
    }
    try {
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
