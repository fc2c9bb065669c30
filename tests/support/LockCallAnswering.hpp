#pragma once

#include <cerrno>

#include "Platform/files/FileLock.hpp"

namespace quorvel::testing {

// While it lives, every file lock the program asks for is answered with the system error `Error`
// (ENOLCK: a file system without locks), instead of by flock.
template <int Error>
class LockCallAnswering {
public:
    LockCallAnswering() : previous_(platform::FileLock::replaceLockCall(&answer)) {}
    ~LockCallAnswering() { platform::FileLock::replaceLockCall(previous_); }
    LockCallAnswering(const LockCallAnswering&) = delete;
    LockCallAnswering& operator=(const LockCallAnswering&) = delete;

private:
    static int answer(int, int) {
        errno = Error;
        return -1;
    }

    platform::FileLock::LockCall previous_;
};

using WithoutFileLocks = LockCallAnswering<ENOLCK>;

}  // namespace quorvel::testing
