#include "Quorvel/speech/ThrottledProgress.hpp"

#include <cmath>

namespace quorvel {

ThrottledProgress::ThrottledProgress(std::function<void(double)> deliver, Clock clock)
    : deliver_(std::move(deliver)), clock_(std::move(clock)) {}

void ThrottledProgress::report(double fraction) {
    // Delivered under the lock, so two reports that pass reach `deliver` in the order they passed.
    std::lock_guard lock(lock_);
    const auto now = clock_();
    if (fraction < 1) {
        const bool waitedLongEnough = !lastSent_ || now - *lastSent_ > interval;
        if (!waitedLongEnough || !(std::abs(fraction - lastValue_) > minimumChange)) return;
    }
    lastSent_ = now;
    lastValue_ = fraction;
    deliver_(fraction);
}

}  // namespace quorvel
