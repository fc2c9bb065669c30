#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace quorvel::platform {

// Numbered tasks run side by side on worker threads that share a budget of tensor threads.
namespace TensorWorkers {

using Task = std::function<void(std::size_t index, std::stop_token stop)>;

// The workers for `tasks` tasks: at most `wanted`, the tasks and the thread budget; at least one.
int workerCount(std::size_t tasks, int wanted, int threadBudget);

// Runs task(i, stop) for i = 0…tasks-1 on workerCount() new threads, each computing with its share of
// the budget; the calling thread, and every thread outside the workers, keeps its own thread count.
// The token the tasks get is stopped when `stop` is or when a task throws, and tasks not begun by
// then are skipped. Returns once every worker has ended, rethrowing the first task's exception (or
// the failure to start a worker, once the started ones have stopped).
void run(std::size_t tasks, int wanted, int threadBudget, std::stop_token stop, const Task& task);

}  // namespace TensorWorkers
}  // namespace quorvel::platform
