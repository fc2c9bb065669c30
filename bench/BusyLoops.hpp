#pragma once

#include <pthread.h>
#include <sched.h>

#include <stop_token>
#include <thread>
#include <vector>

namespace quorvel::bench {

// `count` threads spinning until they are destroyed, each on one of the first processors of this
// process: busy programs beside the one measured, as a call or a browser runs beside a transcription.
inline std::vector<std::jthread> busyLoops(int count) {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof(usable), &usable) != 0) CPU_ZERO(&usable);
    std::vector<std::jthread> loops;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(loops.size()) < count; ++cpu) {
        if (!CPU_ISSET(cpu, &usable)) continue;
        auto& loop = loops.emplace_back([](std::stop_token stop) {
            while (!stop.stop_requested()) {
            }
        });
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(loop.native_handle(), sizeof(one), &one);
    }
    return loops;
}

}  // namespace quorvel::bench
