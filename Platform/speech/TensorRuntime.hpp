#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// What the tensor library computes with in this process. Speed depends on these more than on
// anything else: the reference BLAS is tens of times slower than OpenBLAS, and OpenBLAS's pthreads
// build ignores the thread count we set and oversubscribes the cores.
struct TensorRuntimeReport {
    std::string blas;       // "OpenBLAS 0.3.21 (OpenMP)", "reference BLAS", …
    std::string allocator;  // "tcmalloc", "glibc malloc", …
    int threads = 0;        // the threads the work computes with
    std::vector<std::string> warnings;

    bool operator==(const TensorRuntimeReport&) const = default;
    // One line naming BLAS, allocator and threads.
    std::string description() const;
};

class TensorRuntime {
public:
    // The threads one computation uses when it has the machine to itself: the physical cores,
    // at most 8 (beyond that the models stop getting faster).
    static int defaultThreadCount();
    // Sets the intra-op thread count of the calling thread only (OpenMP keeps it per thread, so every
    // worker thread sets its own); threads started later still get the process's default.
    static void setThreadCount(int threads);
    // The calling thread's count set for as long as the scope lives, and then put back.
    class ThreadCountScope {
    public:
        explicit ThreadCountScope(int threads);
        ~ThreadCountScope();
        ThreadCountScope(const ThreadCountScope&) = delete;
        ThreadCountScope& operator=(const ThreadCountScope&) = delete;

    private:
        int own_;
    };
    // Hands the memory the allocator keeps free back to the system. A finished transcription leaves
    // hundreds of megabytes free that the next step, laid out differently, reuses only in part.
    static void releaseFreeMemory();
    // The report for work computed on `threads` threads.
    static TensorRuntimeReport report(int threads);
    // Writes the report for work on `threads` threads and its warnings to standard error: the first
    // time, and again whenever it says something else.
    static void announce(int threads);
};

}  // namespace quorvel::platform
