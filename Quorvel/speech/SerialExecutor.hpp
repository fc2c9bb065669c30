#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quorvel {

// One worker thread that runs submitted jobs one at a time, first in first out.
class SerialExecutor {
public:
    SerialExecutor();
    // Runs what is still queued, then stops the thread.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <class Job>
    auto submit(Job job) -> std::future<std::invoke_result_t<Job>> {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Job>()>>(std::move(job));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Runs `job` on the worker and waits for it; its exception is rethrown here.
    template <class Job>
    auto run(Job job) -> std::invoke_result_t<Job> {
        return submit(std::move(job)).get();
    }

private:
    void post(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quorvel
