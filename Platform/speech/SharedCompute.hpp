#pragma once

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {

// While alive, the calling thread's shared loops (ComputePool::share) run on a pool of the thread's
// own thread count, and ATen computes on the calling thread alone outside them. Work made of such
// loops then slows beside a busy program only by the processor that program takes: OpenMP's teams
// wait for every thread at every barrier, so one thread the system gives away holds up each loop.
class SharedCompute {
public:
    SharedCompute();  // throws ThreadStartError
    SharedCompute(const SharedCompute&) = delete;
    SharedCompute& operator=(const SharedCompute&) = delete;

    int threads() const { return pool_.threads(); }

private:
    ComputePool pool_;
    TensorRuntime::ThreadCountScope one_;
    ComputePool::Use use_;
};

}  // namespace quorvel::platform
