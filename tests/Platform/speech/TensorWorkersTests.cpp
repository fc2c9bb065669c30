/*
 * Runs indexed tasks on TensorWorkers while TensorTeam lets a worker hand tensor work back to the
 * thread that started the run. The first tests pin the arithmetic that picks the number of
 * workers; the others watch live runs through atomics and latches, to see how many tasks overlap,
 * which thread computes, and how a failure, a stop request or exhausted memory ends a run. Where a
 * latch is used, the tasks must meet at it, so the test only gets on if that many really run at
 * once.
 */
#include "Platform/speech/TensorWorkers.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/speech/TensorRuntime.hpp"
#include "support/FailingAllocation.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

// A new thread carries no count set by its starter, so this tells what threads outside a run see.
// The join comes before the return, so the write through the reference is finished and visible.
int threadsOfANewThread() {
    int threads = 0;
    std::thread([&] { threads = at::get_num_threads(); }).join();
    return threads;
}

// Blocks until the token is stopped; false when that has not happened within half a minute.
bool waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is constantly false and nothing notifies, so only a stop request or the
    // timeout ends the wait. A missing stop therefore shows as false instead of a hang.
    woken.wait_for(lock, stop, 30s, [] { return false; });
    return stop.stop_requested();
}

TEST(TensorWorkers, WorkerCountIsCappedByTasksAndThreads) {
    // The result is the smallest of the three limits, raised to at least 1: 10 tasks, 16 wanted
    // and a budget of 4 give 4, while 0 tasks still give 1.
    const struct Case {
        std::size_t tasks;
        int wanted, budget, workers;
    } cases[] = {{10, 16, 4, 4}, {10, 2, 8, 2}, {1, 16, 8, 1}, {3, 16, 8, 3}, {5, 0, 4, 1}, {5, 4, 0, 1}, {0, 4, 4, 1}};
    for (const auto& [tasks, wanted, budget, workers] : cases) {
        EXPECT_EQ(TensorWorkers::workerCount(tasks, wanted, budget), workers)
            << tasks << " " << wanted << " " << budget;
    }
}

TEST(TensorWorkers, TheMemoryBudgetBoundsTheWorkers) {
    // The memory limit is total / perTask rounded down, so 299 / 100 allows 2, and 50 / 100 is
    // raised from 0 to 1. A perTask of 0 sets no limit, but a total of 0 does.
    const struct Case {
        TensorWorkers::MemoryBudget memory;
        int workers;
    } cases[] = {{{}, 8}, {{300, 100}, 3}, {{299, 100}, 2}, {{50, 100}, 1}, {{0, 100}, 1}, {{100, 0}, 8}};
    for (const auto& [memory, workers] : cases) {
        EXPECT_EQ(TensorWorkers::workerCount(10, 16, 8, memory), workers) << memory.total << " " << memory.perTask;
    }
}

TEST(TensorWorkers, NoMoreTasksRunAtOnceThanTheMemoryHoldsAndEachRunsOnce) {
    // Three fit; the first three meet while running, so three do run at once.
    std::latch meeting(3);
    std::atomic<int> running{0}, most{0};
    std::vector<std::size_t> results(12);
    TensorTeam team(12);
    TensorWorkers::run(results.size(), 16, team, {3 * 100, 100}, {}, [&](std::size_t index, std::stop_token) {
        const int now = ++running;
        // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
        // once another task has stored a value at least as high.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Exactly three arrivals match the latch's count; one more would be undefined behaviour.
        if (index < 3) meeting.arrive_and_wait();
        // Keeps each task running long enough for a fourth one, if it were let in, to overlap and
        // raise `most`.
        std::this_thread::sleep_for(2ms);
        results[index] = index * index;
        --running;
    });
    EXPECT_EQ(most, 3);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i * i);
}

// The workers compute on one thread each and hand their tensor work to the calling thread's team;
// the calling thread gets its own count back, and threads outside see neither.
TEST(TensorWorkers, TheCallersTeamComputesForTheWorkersAndNoOtherThreadSeesItsCount) {
    TensorRuntime::setThreadCount(2);
    const int fresh = threadsOfANewThread();
    // With a fresh count of 8 this is 9, so a wrong source of the count can't pass by coincidence.
    const int budget = std::max(2, fresh) + 1;  // unlike either count
    TensorTeam team(budget);
    std::mutex mutex;
    std::set<std::thread::id> workers, computing;
    std::vector<int> own, onTeam, outside;
    TensorWorkers::run(6, 2, team, {}, {}, [&](std::size_t, std::stop_token) {
        const int started = threadsOfANewThread();
        const int mine = at::get_num_threads();
        // The closure runs on the calling thread and locks the mutex there, so the worker must not
        // hold it across this call or the two would deadlock.
        team.run([&] {
            std::lock_guard lock(mutex);
            computing.insert(std::this_thread::get_id());
            const auto* pool = ComputePool::current();
            // Records 0 unless ATen itself is down to one thread and a pool is current, so seeing
            // `budget` below proves both as well as the pool's size.
            onTeam.push_back(at::get_num_threads() == 1 && pool ? pool->threads() : 0);
        });
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
        own.push_back(mine);
        outside.push_back(started);
    });
    // One quick worker may take all six tasks, so two is only the upper bound.
    EXPECT_LE(workers.size(), 2u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(computing, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(own, std::vector<int>(6, 1));
    EXPECT_EQ(onTeam, std::vector<int>(6, budget));
    EXPECT_EQ(outside, std::vector<int>(6, fresh));
    EXPECT_EQ(at::get_num_threads(), 2);
    EXPECT_EQ(threadsOfANewThread(), fresh);
}

TEST(TensorWorkers, AFailureStopsTheTasksInFlightAndSkipsTheRest) {
    // All three workers are inside a task before task 0 throws, which makes the counts exact: two
    // tasks are left to be stopped, and the other six of the nine never begin.
    std::latch started(3);
    std::atomic<int> begun{0}, stoppedInFlight{0};
    std::string failure;
    TensorTeam team(3);
    try {
        TensorWorkers::run(9, 3, team, {}, {}, [&](std::size_t index, std::stop_token stop) {
            ++begun;
            started.arrive_and_wait();
            if (index == 0) throw std::runtime_error("chunk 0 failed");
            if (waitForStop(stop)) ++stoppedInFlight;
        });
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "chunk 0 failed");
    EXPECT_EQ(begun, 3);
    EXPECT_EQ(stoppedInFlight, 2);
}

TEST(TensorWorkers, TheCallersStopReachesTheTasks) {
    std::stop_source caller;
    std::latch started(2);
    std::atomic<int> begun{0}, stopped{0};
    TensorTeam team(2);
    TensorWorkers::run(5, 2, team, {}, caller.get_token(), [&](std::size_t index, std::stop_token stop) {
        ++begun;
        started.arrive_and_wait();
        // Asked for only after both tasks have met, so both are in flight. The asking task sees
        // the stop through its own token too, hence two stopped; the run then returns without
        // throwing.
        if (index == 0) caller.request_stop();
        if (waitForStop(stop)) ++stopped;
    });
    EXPECT_EQ(begun, 2);
    EXPECT_EQ(stopped, 2);

    // Stopped before it begins: no task runs.
    TensorWorkers::run(5, 2, team, {}, caller.get_token(), [&](std::size_t, std::stop_token) { ++begun; });
    EXPECT_EQ(begun, 2);
}

// Memory that runs out at any allocation of the starting thread, before, between or while the
// workers are started, fails the run with that error, once the workers started, which wait for the
// team, have been served and have ended.
TEST(TensorWorkers, MemoryRunningOutWhileWorkersStartFailsTheRunWithoutWaitingForEver) {
    // Each round fails the next later allocation, until a round completes with no failure and
    // shows that every allocation point has been covered.
    for (std::size_t count = 1;; ++count) {
        ASSERT_LT(count, 100u) << "the run never allocates so much";
        // The state is shared and captured by value because a run that hangs outlives this
        // iteration once returnsWithin gives up on it.
        auto team = std::make_shared<TensorTeam>(3);
        auto begun = std::make_shared<std::atomic<int>>(0);
        auto outcome = std::make_shared<std::string>();
        auto failed = std::make_shared<bool>(false);
        const bool returned = testing::FailingAllocation::returnsWithin(30s, [=] {
            const testing::FailingAllocation::Scope failing(count);
            try {
                TensorWorkers::run(6, 3, *team, {}, {}, [&](std::size_t, std::stop_token) {
                    ++*begun;
                    team->run([] {});
                });
                *outcome = "done";
            } catch (const std::bad_alloc&) {
                *outcome = "out of memory";
            }
            *failed = failing.failed();
        });
        ASSERT_TRUE(returned) << "the run waits for ever when allocation " << count << " fails";
        // No allocation failed, so the run must have completed all six tasks, and there is no
        // later point left to try.
        if (!*failed) {
            EXPECT_EQ(*outcome, "done");
            EXPECT_EQ(*begun, 6);
            break;
        }
        EXPECT_EQ(*outcome, "out of memory") << count;
    }
}

}  // namespace
}  // namespace quorvel::platform
