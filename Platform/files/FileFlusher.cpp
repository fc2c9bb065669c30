/*
 * Runs a timed flush loop on a detached thread, which shares one state block with the object that
 * started it. The destructor only raises a flag and wakes the loop; the thread then closes the
 * duplicate descriptor. A failed flush leaves its errno in an atomic until it is collected.
 */
#include "Platform/files/FileFlusher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "Platform/files/FolderFlush.hpp"

namespace quorvel::platform {

FileFlusher::FileFlusher(int descriptor, std::filesystem::path path, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->interval = interval;
    state_->descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (state_->descriptor < 0) throw std::system_error(errno, std::generic_category(), "dup");
    try {
        // Detached: the last flush may outlive the flusher, and nobody waits for it.
        std::thread([state = state_] { run(state); }).detach();
    } catch (...) {
        ::close(state_->descriptor);
        throw;
    }
}

FileFlusher::~FileFlusher() {
    {
        // Set under the mutex, so the change cannot fall between the thread's test of the flag and
        // its sleep, which would lose the wake-up.
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
}

std::error_code FileFlusher::takeFailure() {
    const int error = state_->failure.exchange(0);
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}

void FileFlusher::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->wake.wait_for(lock, state->interval, [&] { return state->stopping; })) {
        // The mutex is free during the flush, so the destructor never waits for the disk.
        lock.unlock();
        flush(*state);
        lock.lock();
    }
    lock.unlock();
    ::close(state->descriptor);
}

void FileFlusher::flush(State& state) {
    if (::fdatasync(state.descriptor) != 0) {
        state.failure = errno;
        return;
    }
    // Reached only after a successful fdatasync, so a failed first flush leaves the folders for a
    // later round.
    if (state.foldersFlushed) return;
    state.foldersFlushed = true;
    flushFolder(state.path.parent_path());
    flushFolder(state.path.parent_path().parent_path());
}

}  // namespace quorvel::platform
