#include "Platform/speech/ComputePool.hpp"

#include <ATen/Parallel.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/ThreadStartError.hpp"

namespace quorvel::platform {
namespace {

thread_local ComputePool* currentPool = nullptr;
thread_local bool inPiece = false;

// claims_: loop number (20 bits), pieces (22 bits), next piece (22 bits).
constexpr int pieceBits = 22;
constexpr std::uint64_t pieceMask = (std::uint64_t(1) << pieceBits) - 1;
constexpr std::int64_t mostPieces = std::int64_t(pieceMask);
// Enough pieces for a thread that falls behind to be made up by the others, few enough that taking
// them costs nothing next to computing them.
constexpr std::int64_t piecesPerThread = 8;

std::uint64_t next(std::uint64_t claims) { return claims & pieceMask; }
std::uint64_t pieces(std::uint64_t claims) { return (claims >> pieceBits) & pieceMask; }
bool open(std::uint64_t claims) { return next(claims) < pieces(claims); }

// Helpers wait this long for the next loop before they sleep: a decoder step's loops follow each
// other within microseconds, and the next step within a few tens of them.
constexpr auto helperSpin = std::chrono::microseconds(100);
// The loop's own thread waits this long for the pieces others hold before it gives its processor
// away between looks, in case one of them waits for it.
constexpr auto ownerSpin = std::chrono::microseconds(50);

template <typename Done>
bool spinUntil(Done done, std::chrono::microseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

ComputePool::ComputePool(int threads) {
    const int helpers = std::max(1, threads) - 1;
    helpers_.reserve(static_cast<size_t>(helpers));
    try {
        for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this](std::stop_token stop) { help(stop); });
    } catch (...) {
        // The helpers already started sleep until they are woken: joined asleep, they never end.
        const auto failure = threadStartFailure();
        stopHelpers();
        std::rethrow_exception(failure);
    }
}

ComputePool::~ComputePool() { stopHelpers(); }

void ComputePool::stopHelpers() {
    for (auto& helper : helpers_) helper.request_stop();
    wakeups_.fetch_add(1);
    wakeups_.notify_all();
    helpers_.clear();  // joins
}

ComputePool* ComputePool::current() { return currentPool; }

void ComputePool::share(std::int64_t count, std::int64_t grain, const Body& body) {
    if (currentPool) {
        currentPool->forEach(count, grain, body);
    } else {
        at::parallel_for(0, count, grain, body);
    }
}

int ComputePool::sharingThreads() { return currentPool ? currentPool->threads() : at::get_num_threads(); }

ComputePool::Use::Use(ComputePool& pool) : previous_(currentPool) { currentPool = &pool; }

ComputePool::Use::~Use() { currentPool = previous_; }

void ComputePool::forEach(std::int64_t count, std::int64_t grain, const Body& body) {
    if (count <= 0) return;
    grain = std::max<std::int64_t>({grain, 1, (count + threads() * piecesPerThread - 1) / (threads() * piecesPerThread),
                                    (count + mostPieces - 1) / mostPieces});
    const std::int64_t total = (count + grain - 1) / grain;
    if (inPiece || helpers_.empty() || total == 1) {
        body(0, count);
        return;
    }
    error_ = nullptr;
    body_ = &body;
    count_ = count;
    grain_ = grain;
    finished_.store(0, std::memory_order_relaxed);
    const std::uint64_t loop = (claims_.load(std::memory_order_relaxed) >> (2 * pieceBits)) + 1;
    claims_.store((loop << (2 * pieceBits)) | (std::uint64_t(total) << pieceBits));
    if (sleepers_.load() > 0) {
        wakeups_.fetch_add(1);
        wakeups_.notify_all();
    }
    while (takePiece()) {
    }
    const auto done = [&] { return finished_.load(std::memory_order_acquire) == total; };
    if (!spinUntil(done, ownerSpin)) {
        while (!done()) std::this_thread::yield();
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

bool ComputePool::takePiece() {
    auto claims = claims_.load(std::memory_order_acquire);
    do {
        if (!open(claims)) return false;
    } while (!claims_.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    // Holding a piece, the loop and its body stay as they are until the piece is counted finished.
    const auto begin = static_cast<std::int64_t>(next(claims)) * grain_;
    inPiece = true;
    try {
        (*body_)(begin, std::min(count_, begin + grain_));
    } catch (...) {
        std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
    }
    inPiece = false;
    finished_.fetch_add(1, std::memory_order_release);
    return true;
}

void ComputePool::help(std::stop_token stop) {
    // Computing with one thread each: a piece is already a share of the work.
    TensorRuntime::setThreadCount(1);
    while (!stop.stop_requested()) {
        if (takePiece()) continue;
        if (spinUntil([&] { return open(claims_.load(std::memory_order_relaxed)) || stop.stop_requested(); },
                      helperSpin)) {
            continue;
        }
        // Announced as a sleeper before the last look, so that a loop begun after it wakes this thread.
        sleepers_.fetch_add(1);
        const auto seen = wakeups_.load();
        if (!open(claims_.load()) && !stop.stop_requested()) wakeups_.wait(seen);
        sleepers_.fetch_sub(1);
    }
}

}  // namespace quorvel::platform
