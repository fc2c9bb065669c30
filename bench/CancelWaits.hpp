#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvel::bench {

// How long work takes to end once it is asked to stop, asked at `moments` times `step` apart from its
// start (its first seconds: every stage it goes through then). `work` runs on a thread of its own
// and returns once it has stopped, its cancellation caught. The waits, in milliseconds.
inline std::vector<double> cancelWaits(int moments, std::chrono::milliseconds step,
                                       const std::function<void(std::stop_token)>& work) {
    std::vector<double> waits;
    for (int moment = 1; moment <= moments; ++moment) {
        std::stop_source stop;
        std::promise<std::chrono::steady_clock::time_point> ended;
        auto end = ended.get_future();
        std::jthread running([&] {
            work(stop.get_token());
            ended.set_value(std::chrono::steady_clock::now());
        });
        std::this_thread::sleep_for(step * moment);
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        waits.push_back(std::chrono::duration<double, std::milli>(end.get() - asked).count());
    }
    return waits;
}

inline double longest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

inline double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace quorvel::bench
