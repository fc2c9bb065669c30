#include "Platform/speech/TensorWorkers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/ThreadStartError.hpp"

namespace quorvel::platform::TensorWorkers {

std::size_t MemoryBudget::tasksAtOnce() const {
    return perTask == 0 ? std::numeric_limits<std::size_t>::max() : std::max<std::size_t>(1, total / perTask);
}

int workerCount(std::size_t tasks, int wanted, int threadBudget, MemoryBudget memory) {
    const auto most = static_cast<std::size_t>(std::max(1, std::min(wanted, threadBudget)));
    return static_cast<int>(std::max<std::size_t>(1, std::min({most, tasks, memory.tasksAtOnce()})));
}

void run(std::size_t tasks, int wanted, TensorTeam& team, MemoryBudget memory, std::stop_token stop, const Task& task) {
    if (tasks == 0) return;
    // Each worker runs one task at a time, so the worker count bounds the tasks in flight.
    const int workers = workerCount(tasks, wanted, team.threads(), memory);
    std::stop_source halt;
    const std::stop_callback forward(stop, [&] { halt.request_stop(); });
    std::mutex errorMutex;
    std::exception_ptr firstError;
    // The error is kept before the others are stopped, so that it comes first rather than the
    // cancellations it causes.
    const auto fail = [&](std::exception_ptr error) {
        {
            std::lock_guard lock(errorMutex);
            if (!firstError) firstError = std::move(error);
        }
        halt.request_stop();
    };
    // The team is served until the last worker has left: the starter holds a place until every
    // worker is started.
    std::stop_source ended;
    std::atomic<int> present{1};
    const auto leave = [&] {
        if (--present == 0) ended.request_stop();
    };
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        try {
            TensorRuntime::setThreadCount(1);
            for (std::size_t i = next++; i < tasks && !halt.stop_requested(); i = next++) task(i, halt.get_token());
        } catch (...) {
            fail(std::current_exception());
        }
        leave();
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            ++present;
            try {
                threads.emplace_back(work);
            } catch (...) {
                leave();  // the place of the worker that never started
                fail(threadStartFailure());
                break;
            }
        }
        leave();
        team.serve(ended.get_token());
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace quorvel::platform::TensorWorkers
