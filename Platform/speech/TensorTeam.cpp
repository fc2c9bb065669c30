#include "Platform/speech/TensorTeam.hpp"

#include <algorithm>
#include <exception>

#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {
namespace {

// A handed-over job that throws would leave its poster waiting for ever: better to end here.
void computeHandedOver(const std::function<void()>& job) noexcept { job(); }

}  // namespace

TensorTeam::TensorTeam(int threads) : threads_(std::max(1, threads)), pool_(threads_) {}

void TensorTeam::run(const std::function<void()>& job) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    post([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();  // under the lock: all of this lives until the caller sees it done
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void TensorTeam::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
}

void TensorTeam::serve(std::stop_token until) {
    // The jobs' loops go to the pool; what ATen computes outside them is small enough for one thread.
    const TensorRuntime::ThreadCountScope one(1);
    const ComputePool::Use use(pool_);
    std::unique_lock lock(mutex_);
    // Stopped, the jobs still queued are computed all the same: their posters wait for them.
    while (queued_.wait(lock, until, [&] { return !jobs_.empty(); })) {
        const auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        computeHandedOver(job);
        lock.lock();
    }
}

}  // namespace quorvel::platform
