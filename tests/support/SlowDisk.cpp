/*
 * Defines the sync calls itself, so that callers reach these wrappers before the C library. Each
 * wrapper passes through beforeSync, which counts the call, sleeps and returns an error number; on
 * 0 the wrapper goes on to the real function. A SlowDisk object holds no state of its own: it sets
 * the atomics below, which the wrappers read on whatever thread they run.
 */
#include "support/SlowDisk.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace {

// Read once from the environment, for the preloaded module; a SlowDisk sets it in the test programs.
std::atomic<int> delayMilliseconds{[] {
    const char* text = std::getenv("QUORVEL_SYNC_DELAY_MS");
    return text ? std::atoi(text) : 0;
}()};
// Presence counts here, not the value. Without the variable, main-thread syncs are counted but not
// printed.
const bool logsMainThread = std::getenv("QUORVEL_SYNC_DELAY_MS") != nullptr;
// Initialised from delayMilliseconds, so it must stay below it. With a delay of 0 the calls pass
// straight through until a SlowDisk turns this on.
std::atomic<bool> active{delayMilliseconds > 0};
std::atomic<int> failure{0};
std::atomic<int> mainThreadCount{0};
std::atomic<int> count{0};

// Waits as the slow disk does; then the error the sync is to fail with, or 0.
int beforeSync(const char* name) {
    if (!active) return 0;
    // Both are read before the sleep, so a SlowDisk that ends meanwhile doesn't change a call
    // already waiting.
    const int delay = delayMilliseconds.load();
    const int error = failure.load();
    ++count;
    // On Linux the two IDs are equal on the main thread alone.
    if (::gettid() == ::getpid()) {
        ++mainThreadCount;
        if (logsMainThread) {
            const char header[] = "\n--- sync on the main thread: ";
            [[maybe_unused]] auto written = ::write(2, header, sizeof header - 1);
            written = ::write(2, name, __builtin_strlen(name));
            written = ::write(2, "\n", 1);
            void* frames[48];
            ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), 2);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return error;
}

template <class Function>
Function* next(const char* name) {
    // RTLD_NEXT searches the objects after this one; an ordinary lookup could find the wrapper
    // again and recurse without end.
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Seen by the program and the libraries it loads: the build hides what it does not export by name.
#define QUORVEL_EXPORTED extern "C" __attribute__((visibility("default")))

QUORVEL_EXPORTED int fsync(int descriptor) {
    static const auto real = next<int(int)>("fsync");
    // The comma sets errno first and then returns -1, as a failing system call does.
    if (const int error = beforeSync("fsync")) return errno = error, -1;
    return real(descriptor);
}

QUORVEL_EXPORTED int fdatasync(int descriptor) {
    static const auto real = next<int(int)>("fdatasync");
    if (const int error = beforeSync("fdatasync")) return errno = error, -1;
    return real(descriptor);
}

QUORVEL_EXPORTED int syncfs(int descriptor) {
    static const auto real = next<int(int)>("syncfs");
    if (const int error = beforeSync("syncfs")) return errno = error, -1;
    return real(descriptor);
}

QUORVEL_EXPORTED int sync_file_range(int descriptor, off64_t offset, off64_t bytes, unsigned int flags) {
    static const auto real = next<int(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    if (const int error = beforeSync("sync_file_range")) return errno = error, -1;
    return real(descriptor, offset, bytes, flags);
}

QUORVEL_EXPORTED int msync(void* address, std::size_t length, int flags) {
    static const auto real = next<int(void*, std::size_t, int)>("msync");
    if (const int error = beforeSync("msync")) return errno = error, -1;
    return real(address, length, flags);
}

namespace quorvel::testing {

SlowDisk::SlowDisk(std::chrono::milliseconds delay, int error) {
    resetCounts();
    delayMilliseconds = int(delay.count());
    failure = error;
    // Set last, so that no sync passes the gate with the delay or error from before.
    active = true;
}

SlowDisk::~SlowDisk() {
    active = false;
    delayMilliseconds = 0;
    failure = 0;
}

int SlowDisk::mainThreadSyncs() const { return mainThreadCount; }

int SlowDisk::syncs() const { return count; }

void SlowDisk::resetCounts() {
    mainThreadCount = 0;
    count = 0;
}

}  // namespace quorvel::testing
