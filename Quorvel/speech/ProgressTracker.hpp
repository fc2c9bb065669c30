#pragma once

#include <algorithm>
#include <mutex>

namespace quorvel {

// The furthest one transcription has come, shared by its segment callbacks on several threads.
class ProgressTracker {
public:
    // Raises the value to `fraction` unless it is already further; returns the value.
    double raise(double fraction) {
        std::lock_guard lock(lock_);
        value_ = std::max(value_, fraction);
        return value_;
    }

private:
    std::mutex lock_;
    double value_ = 0;
};

}  // namespace quorvel
