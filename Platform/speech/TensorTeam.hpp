#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "Platform/speech/ComputePool.hpp"

namespace quorvel::platform {

// The tensor work of several threads, computed one job at a time on the one thread that serves it,
// whose loops the team's pool shares. One set of compute threads for the work of many keeps them at
// the count asked for, and a pool rather than an OpenMP team keeps a thread the system gives to
// another program from holding every loop up.
class TensorTeam {
public:
    explicit TensorTeam(int threads);  // fewer than one count as one
    TensorTeam(const TensorTeam&) = delete;
    TensorTeam& operator=(const TensorTeam&) = delete;

    int threads() const { return threads_; }

    // Computes job() on the serving thread, after the jobs handed over before it, and waits for it;
    // rethrows what it throws. Not from the serving thread.
    void run(const std::function<void()>& job);
    // Hands the job over without waiting for it; it must not throw.
    void post(std::function<void()> job);
    // Computes the jobs handed over, on the calling thread and the pool, until `until` is stopped
    // and none is left; the thread then has its own thread count again. One serving thread at a time.
    void serve(std::stop_token until);

private:
    const int threads_;
    ComputePool pool_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace quorvel::platform
