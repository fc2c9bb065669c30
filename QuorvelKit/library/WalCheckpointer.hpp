#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sqlite3;

namespace quorvel {

// Takes the commits of one WAL database to the disk on a thread of its own, for a connection that
// commits without syncing: it syncs the WAL within `syncDelay` of a commit, so that a power cut takes at
// most the commits of that last moment, and once the WAL has grown past `checkpointPages`, or when
// asked, it copies the WAL into the database file on a connection of its own (a checkpoint, which syncs
// the WAL before and the database file after), while the other connections go on.
class WalCheckpointer {
public:
    static constexpr std::chrono::milliseconds syncDelay{1000};
    static constexpr int checkpointPages = 1000;

    explicit WalCheckpointer(std::string path);
    // Ends the thread once a sync or checkpoint under way is over, then syncs what is not yet synced.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Called right after a commit, on the committing thread: the WAL holds `walPages` pages now.
    void committed(int walPages);
    // A checkpoint soon, whatever the WAL's size.
    void checkpointSoon();
    // Syncs the WAL now, on the calling thread, unless nothing was committed since the last sync.
    void syncNow();
    // The reason a sync or checkpoint failed since the last call, once.
    std::optional<std::string> takeFailure();

private:
    void run();
    // Without the lock held.
    void syncWal();
    void checkpoint();

    const std::string path_;
    sqlite3* connection_ = nullptr;  // the thread's own, opened at its first checkpoint
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> unsyncedSince_;
    bool checkpointWanted_ = false;
    bool stopping_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;  // last: it starts once everything above is in place
};

}  // namespace quorvel
