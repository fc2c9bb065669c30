#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <stop_token>

#include "Platform/speech/TensorTeam.hpp"

namespace quorvel::platform {

// Numbered tasks run side by side on worker threads that hand their tensor work to one team.
namespace TensorWorkers {

using Task = std::function<void(std::size_t index, std::stop_token stop)>;

// The memory the tasks may hold together, and the most one task holds while it runs.
struct MemoryBudget {
    std::size_t total = std::numeric_limits<std::size_t>::max();
    std::size_t perTask = 0;

    // How many tasks fit at once; at least one, as one task must run whatever it takes.
    std::size_t tasksAtOnce() const;
};

// The workers for `tasks` tasks: at most `wanted`, the tasks, the thread budget and the tasks the
// memory budget holds at once; at least one.
int workerCount(std::size_t tasks, int wanted, int threadBudget, MemoryBudget memory = {});

// Runs task(i, stop) for i = 0…tasks-1 on workerCount() new threads (the team's threads being the
// thread budget), so that no more tasks run at once than the memory budget holds. The workers compute
// with one thread each and hand their tensor work to `team`, which the calling thread serves
// meanwhile; the calling thread keeps its own thread count, and threads outside theirs. The token
// the tasks get is stopped when `stop` is or when a task throws, and tasks not begun by then are
// skipped. Returns once every worker has ended, rethrowing the first task's exception (or
// ThreadStartError when a worker could not be started, once the started ones have stopped).
void run(std::size_t tasks, int wanted, TensorTeam& team, MemoryBudget memory, std::stop_token stop, const Task& task);

}  // namespace TensorWorkers
}  // namespace quorvel::platform
