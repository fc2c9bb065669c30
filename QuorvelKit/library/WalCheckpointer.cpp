/*
 * Moves the disk syncs of commits to a background thread. `committed` and `checkpointSoon` just
 * set state under `mutex_` and wake `run`, which lets `syncDelay` pass, takes the state, drops the
 * lock and does the disk work. A failure waits in `failure_` until `takeFailure` collects it; a
 * later one replaces it.
 */
#include "QuorvelKit/library/WalCheckpointer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sqlite3.h>

namespace quorvel {

namespace {

constexpr int busyTimeoutMilliseconds = 5000;

}  // namespace

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread leaves `run` without a last sync, so `syncNow` does it after the join, and
    // `connection_` is closed once its thread is gone.
    thread_.join();
    syncNow();
    sqlite3_close_v2(connection_);
}

void WalCheckpointer::committed(int walPages) {
    {
        std::lock_guard guard(mutex_);
        // The earliest time is kept, so a stream of commits can't push the sync back: commits at 0
        // ms and 900 ms are both due at 1000 ms.
        if (!unsyncedSince_) unsyncedSince_ = std::chrono::steady_clock::now();
        if (walPages >= checkpointPages) checkpointWanted_ = true;
    }
    wake_.notify_all();
}

void WalCheckpointer::checkpointSoon() {
    {
        std::lock_guard guard(mutex_);
        // `run` waits on `unsyncedSince_`, so the request sets it even when no commit is pending.
        if (!unsyncedSince_) unsyncedSince_ = std::chrono::steady_clock::now();
        checkpointWanted_ = true;
    }
    wake_.notify_all();
}

void WalCheckpointer::syncNow() {
    {
        std::lock_guard guard(mutex_);
        if (!unsyncedSince_) return;
        unsyncedSince_.reset();
    }
    syncWal();
}

std::optional<std::string> WalCheckpointer::takeFailure() {
    std::lock_guard guard(mutex_);
    return std::exchange(failure_, std::nullopt);
}

void WalCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || unsyncedSince_; });
        if (stopping_) return;
        // The commits of the next moment are synced along with this one.
        if (wake_.wait_until(lock, *unsyncedSince_ + syncDelay, [this] { return stopping_; })) return;
        const bool wantsCheckpoint = std::exchange(checkpointWanted_, false);
        // Cleared before the disk work, so that a commit landing meanwhile sets it again and gets
        // its own round.
        unsyncedSince_.reset();
        lock.unlock();
        if (wantsCheckpoint) {
            checkpoint();
        } else {
            syncWal();
        }
        lock.lock();
    }
}

void WalCheckpointer::syncWal() {
    // Any descriptor of the file syncs it; SQLite's own is out of reach.
    const int descriptor = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;  // no WAL: everything is in the database file
    const int result = ::fdatasync(descriptor);
    // Saved before `close`, which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (result == 0) return;
    std::lock_guard guard(mutex_);
    failure_ = std::string("disk I/O error (") + std::strerror(error) + ")";
}

void WalCheckpointer::checkpoint() {
    if (connection_ == nullptr) {
        if (sqlite3_open_v2(path_.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // SQLite can hand out a connection even when opening fails. With the pointer null
            // again, the next checkpoint retries the opening.
            sqlite3_close_v2(std::exchange(connection_, nullptr));
            return syncWal();
        }
        sqlite3_busy_timeout(connection_, busyTimeoutMilliseconds);
        sqlite3_exec(connection_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    // Passive: frames that a reader still needs are left for the next time; nobody waits for it.
    const int result = sqlite3_wal_checkpoint_v2(connection_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (result == SQLITE_OK || result == SQLITE_BUSY) return;
    std::lock_guard guard(mutex_);
    failure_ = sqlite3_errmsg(connection_);
}

}  // namespace quorvel
