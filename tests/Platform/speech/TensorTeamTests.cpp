#include "Platform/speech/TensorTeam.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {
namespace {

// Jobs of several threads, each thread's in its order, all on the serving thread and never two at
// once, computing on one thread with their loops on the team's pool; the serving thread has its own
// count again once it stops serving.
TEST(TensorTeam, ComputesTheJobsOfManyThreadsOneAtATimeOnTheServingThread) {
    constexpr int posters = 4, jobsEach = 25;
    TensorTeam team(3);
    std::mutex mutex;
    std::set<std::thread::id> computing;
    std::set<std::pair<int, int>> counts;  // the thread's own, and its pool's
    std::vector<std::vector<int>> order(posters);
    std::atomic<int> running{0}, most{0};
    std::thread::id servingThread;
    int countAfter = 0;
    {
        std::jthread server([&](std::stop_token until) {
            TensorRuntime::setThreadCount(2);
            servingThread = std::this_thread::get_id();
            team.serve(until);
            countAfter = at::get_num_threads();
        });
        std::latch ready(posters);
        std::vector<std::jthread> threads;
        for (int poster = 0; poster < posters; ++poster) {
            threads.emplace_back([&, poster] {
                ready.arrive_and_wait();
                for (int job = 0; job < jobsEach; ++job) {
                    team.run([&, poster, job] {
                        const int now = ++running;
                        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                        }
                        {
                            std::lock_guard lock(mutex);
                            computing.insert(std::this_thread::get_id());
                            const auto* pool = ComputePool::current();
                            counts.insert({at::get_num_threads(), pool ? pool->threads() : 0});
                        }
                        order[poster].push_back(job);
                        --running;
                    });
                }
            });
        }
    }
    EXPECT_EQ(computing, std::set<std::thread::id>{servingThread});
    EXPECT_EQ(counts, (std::set<std::pair<int, int>>{{1, 3}}));
    EXPECT_EQ(most, 1);
    for (const auto& jobs : order) {
        ASSERT_EQ(jobs.size(), std::size_t(jobsEach));
        for (int job = 0; job < jobsEach; ++job) EXPECT_EQ(jobs[job], job);
    }
    EXPECT_EQ(countAfter, 2);
    EXPECT_EQ(ComputePool::current(), nullptr);
}

TEST(TensorTeam, AJobsFailureReachesOnlyItsCallerAndTheTeamServesOn) {
    TensorTeam team(2);
    std::jthread server([&](std::stop_token until) { team.serve(until); });
    std::string failure;
    try {
        team.run([] { throw std::runtime_error("window failed"); });
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "window failed");
    bool ran = false;
    team.run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Jobs handed over before the stop are computed all the same; a stop with none left ends serving.
TEST(TensorTeam, ServingEndsOnlyOnceTheJobsHandedOverAreDone) {
    TensorTeam team(1);
    std::stop_source until;
    int computed = 0;
    for (int job = 0; job < 3; ++job) team.post([&] { ++computed; });
    until.request_stop();
    team.serve(until.get_token());
    EXPECT_EQ(computed, 3);

    std::stop_source later;
    std::jthread server([&] { team.serve(later.get_token()); });
    team.run([&] { ++computed; });
    later.request_stop();
    server.join();
    EXPECT_EQ(computed, 4);
}

}  // namespace
}  // namespace quorvel::platform
