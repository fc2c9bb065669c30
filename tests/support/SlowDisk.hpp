#pragma once

#include <chrono>

namespace quorvel::testing {

// A disk whose every sync takes as long as on a slow one (a USB stick, a network home, a disk busy
// with a backup): while a SlowDisk lives, each fsync, fdatasync, syncfs, sync_file_range and msync of
// the process waits `delay` before it goes on to the disk, and those made on the main thread (the GUI
// thread) are counted. The test programs' own definitions of these calls take the place of the C
// library's. Built as a module too (SlowSyncs), to preload into the program: there
// QUORVEL_SYNC_DELAY_MS sets the delay, and every sync on the main thread is written to standard
// error with its backtrace. With an error, every sync then fails with it, as on a disk that could not
// keep what was written. One at a time.
class SlowDisk {
public:
    explicit SlowDisk(std::chrono::milliseconds delay = std::chrono::seconds(1), int error = 0);
    ~SlowDisk();
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // Syncs begun on the main thread since the disk was made slow, or since the last reset.
    int mainThreadSyncs() const;
    // Syncs begun on any thread, likewise.
    int syncs() const;
    void resetCounts();
};

}  // namespace quorvel::testing
