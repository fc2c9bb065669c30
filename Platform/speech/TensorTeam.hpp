#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace quorvel::platform {

// The tensor work of several threads, computed one job at a time by the OpenMP team of the one
// thread that serves it. Every team keeps its threads alive between jobs, and once all of them
// outnumber the processors OpenMP stops spinning and every barrier sleeps: one team for the work of
// many threads keeps its compute threads at the count asked for.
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
    // Computes the jobs handed over, on the calling thread with threads() compute threads, until
    // `until` is stopped and none is left; the thread then has its own thread count again. One
    // serving thread at a time.
    void serve(std::stop_token until);

private:
    const int threads_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace quorvel::platform
