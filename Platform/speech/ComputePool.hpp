#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::platform {

// Threads that share the chunks of one loop at a time with the thread that runs it. A chunk goes to
// whichever thread is free first and the loop ends when the last chunk is done, so a thread the
// system has given to another program holds the loop up only while it holds a chunk. OpenMP's
// teams instead give every thread its share up front and wait for all of them at every barrier:
// beside a busy program a short loop then waits for the scheduler, not for the work.
class ComputePool {
public:
    using Body = std::function<void(std::int64_t begin, std::int64_t end)>;

    // The calling thread and threads - 1 helpers; at least one. Throws ThreadStartError when a helper
    // cannot be started.
    explicit ComputePool(int threads);
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // body(begin, end) over [0, count) in pieces of about `grain`, on the calling thread and the
    // helpers; returns once every piece is done, rethrowing the first exception. One loop at a time,
    // from one thread at a time: a loop started from inside a piece runs on its own thread alone.
    void forEach(std::int64_t count, std::int64_t grain, const Body& body);

    // The loop on the pool the calling thread uses, or else on its OpenMP team.
    static void share(std::int64_t count, std::int64_t grain, const Body& body);
    // The threads that share() gives the calling thread's loops.
    static int sharingThreads();

    // The pool whose helpers the calling thread's loops share, while a Use of it is alive there.
    static ComputePool* current();
    class Use {
    public:
        explicit Use(ComputePool& pool);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        ComputePool* previous_;
    };

private:
    void stopHelpers();
    bool takePiece();  // runs one piece of the loop under way; false when none is left to take
    void help(std::stop_token stop);

    // The loop under way in one word, so that a piece is taken by one compare-and-swap that also
    // checks the loop is still the one it read: its number, its pieces and the next one to take.
    // Each counter on a cache line of its own: every thread writes them, and they are read while
    // waiting.
    alignas(64) std::atomic<std::uint64_t> claims_{0};
    alignas(64) std::atomic<std::int64_t> finished_{0};  // pieces of the loop under way that are done
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<std::uint32_t> wakeups_{0};
    alignas(64) std::mutex errorMutex_;
    const Body* body_ = nullptr;  // read only by a thread holding a piece of the loop
    std::int64_t count_ = 0, grain_ = 0;
    std::exception_ptr error_;
    std::vector<std::jthread> helpers_;
};

}  // namespace quorvel::platform
