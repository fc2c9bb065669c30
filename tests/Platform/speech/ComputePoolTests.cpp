#include "Platform/speech/ComputePool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/speech/ThreadStartError.hpp"
#include "support/FailingAllocation.hpp"
#include "support/ThreadLimit.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Whether the ranges a loop's body was called with cover [0, count) once each.
bool coversOnce(ComputePool& pool, std::int64_t count, std::int64_t grain) {
    std::mutex mutex;
    Ranges ranges;
    pool.forEach(count, grain, [&](std::int64_t begin, std::int64_t end) {
        std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
    });
    std::sort(ranges.begin(), ranges.end());
    std::int64_t covered = 0;
    for (const auto& [begin, end] : ranges) {
        if (begin != covered || end <= begin) return false;
        covered = end;
    }
    return covered == count;
}

// The threads that took pieces of a loop whose pieces each wait (for a minute at most) until `expected`
// threads hold one, so that a thread the system runs late still comes to take its piece.
std::set<std::thread::id> threadsTakingPieces(ComputePool& pool, std::size_t expected) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    pool.forEach(60, 1, [&](std::int64_t, std::int64_t) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        arrived.notify_all();
        arrived.wait_for(lock, 1min, [&] { return threads.size() >= expected; });
    });
    return threads;
}

TEST(ComputePool, EveryIndexIsComputedOnce) {
    ComputePool pool(4);
    const struct {
        std::int64_t count, grain;
    } cases[] = {{0, 1}, {1, 1}, {5, 100}, {1000, 1}, {1000, 7}, {1000, 0}, {10'000'000, 1}};
    for (const auto& [count, grain] : cases) {
        EXPECT_TRUE(coversOnce(pool, count, grain)) << count << " by " << grain;
    }
}

TEST(ComputePool, PiecesGoToTheHelpersToo) {
    ComputePool pool(3);
    const auto threads = threadsTakingPieces(pool, 3);
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
}

// A thread held up inside its piece keeps nobody from the rest: with shares handed out up front the
// held piece's neighbours would wait for it, and it waits for them.
TEST(ComputePool, AThreadHeldUpHoldsUpOnlyItsOwnPiece) {
    ComputePool pool(3);
    constexpr std::int64_t count = 48;
    std::atomic<std::int64_t> others{0};
    std::atomic<bool> waitedInVain{false};
    pool.forEach(count, 1, [&](std::int64_t begin, std::int64_t end) {
        if (begin == 0) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (others < count - (end - begin)) {
                if (std::chrono::steady_clock::now() > until) {
                    waitedInVain = true;
                    return;
                }
                std::this_thread::sleep_for(100us);
            }
        } else {
            others += end - begin;
        }
    });
    EXPECT_FALSE(waitedInVain);
}

TEST(ComputePool, AFailingPieceFailsTheLoopOnceTheOthersAreDoneAndThePoolGoesOn) {
    ComputePool pool(4);
    std::atomic<std::int64_t> done{0}, failed{0};
    EXPECT_THROW(pool.forEach(40, 1,
                              [&](std::int64_t begin, std::int64_t end) {
                                  if (begin <= 13 && 13 < end) {
                                      failed = end - begin;
                                      throw std::runtime_error("piece failed");
                                  }
                                  std::this_thread::sleep_for(100us);
                                  done += end - begin;
                              }),
                 std::runtime_error);
    EXPECT_EQ(done + failed, 40);
    EXPECT_TRUE(coversOnce(pool, 100, 1));
}

TEST(ComputePool, ALoopInsideAPieceRunsOnItsThreadAlone) {
    ComputePool pool(3);
    std::atomic<std::int64_t> inner{0};
    pool.forEach(6, 1, [&](std::int64_t, std::int64_t) {
        const ComputePool::Use use(pool);
        const auto thread = std::this_thread::get_id();
        ComputePool::share(10, 1, [&](std::int64_t begin, std::int64_t end) {
            EXPECT_EQ(std::this_thread::get_id(), thread);
            inner += end - begin;
        });
    });
    EXPECT_EQ(inner, 60);
}

// Loops are shared with the pool while a Use is alive on the thread, and with OpenMP otherwise.
TEST(ComputePool, SharedLoopsGoToThePoolInUse) {
    ComputePool pool(2);
    const auto count = [](std::int64_t n) {
        std::atomic<std::int64_t> total{0};
        ComputePool::share(n, 1, [&](std::int64_t begin, std::int64_t end) { total += end - begin; });
        return total.load();
    };
    EXPECT_EQ(ComputePool::current(), nullptr);
    EXPECT_EQ(count(500), 500);
    {
        const ComputePool::Use use(pool);
        EXPECT_EQ(ComputePool::current(), &pool);
        EXPECT_EQ(count(500), 500);
        {
            ComputePool other(2);
            const ComputePool::Use inner(other);
            EXPECT_EQ(ComputePool::current(), &other);
        }
        EXPECT_EQ(ComputePool::current(), &pool);
    }
    EXPECT_EQ(ComputePool::current(), nullptr);
}

// Helpers asleep between loops wake for the next one.
TEST(ComputePool, LoopsAfterAPauseStillReachTheHelpers) {
    ComputePool pool(2);
    std::this_thread::sleep_for(20ms);  // past the helpers' spinning: they sleep
    EXPECT_EQ(threadsTakingPieces(pool, 2).size(), 2u);
}

// Where the system stops new threads part way, the pool fails to start and ends the helpers it had
// started, which would otherwise sleep for ever (the first are likely asleep by the time the ninth
// fails); once threads can start again a pool works.
TEST(ComputePool, APoolWhoseHelpersCannotAllStartFailsAndTheNextWorks) {
    QUORVEL_REQUIRE_THREAD_LIMIT();
    const auto status = quorvel::testing::ThreadLimit::exitStatusOfChild(9, [] {  // the child and 8 helpers
        try {
            ComputePool pool(16);
            return 1;
        } catch (const ThreadStartError&) {
        }
        quorvel::testing::ThreadLimit::set(64);
        ComputePool pool(4);
        return threadsTakingPieces(pool, 4).size() == 4 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: the pool started, 2: the next pool did not work, 124: another failure, none: it hung";
}

// Memory that runs out at any allocation while the helpers are started fails the pool with that
// error, once the helpers started, asleep by then, have been woken and have ended.
TEST(ComputePool, APoolThatRunsOutOfMemoryWhileStartingFailsWithoutWaitingForEver) {
    for (std::size_t count = 1;; ++count) {
        ASSERT_LT(count, 100u) << "a pool never allocates so much";
        auto outcome = std::make_shared<std::string>();
        auto failed = std::make_shared<bool>(false);
        const bool returned = quorvel::testing::FailingAllocation::returnsWithin(30s, [=] {
            const quorvel::testing::FailingAllocation::Scope failing(count);
            try {
                ComputePool pool(4);
                *outcome = "started";
            } catch (const std::bad_alloc&) {
                *outcome = "out of memory";
            }
            *failed = failing.failed();
        });
        ASSERT_TRUE(returned) << "the pool waits for ever when allocation " << count << " fails";
        if (!*failed) {
            EXPECT_EQ(*outcome, "started");
            break;
        }
        EXPECT_EQ(*outcome, "out of memory") << count;
    }
}

}  // namespace
}  // namespace quorvel::platform
