#include "Platform/speech/ComputePool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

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
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.forEach(60, 1, [&](std::int64_t, std::int64_t) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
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
    std::this_thread::sleep_for(20ms);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    for (int round = 0; round < 3 && threads.size() < 2; ++round) {
        pool.forEach(20, 1, [&](std::int64_t, std::int64_t) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
}  // namespace quorvel::platform
