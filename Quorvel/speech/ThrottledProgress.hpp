#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace quorvel {

// Thins out one step's progress reports to at most one per interval, and only on a real change;
// a fraction of 1 always passes. `report` may be called from any thread; the survivors go to
// `deliver` (which takes them to the thread that writes them) in the order they passed.
class ThrottledProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds interval{250};
    static constexpr double minimumChange = 0.004;

    explicit ThrottledProgress(std::function<void(double)> deliver, Clock clock = std::chrono::steady_clock::now);

    void report(double fraction);

private:
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> lastSent_;  // none: the distant past
    double lastValue_ = -1;
    std::function<void(double)> deliver_;
    Clock clock_;
};

}  // namespace quorvel
