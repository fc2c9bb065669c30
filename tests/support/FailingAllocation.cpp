#include "support/FailingAllocation.hpp"

#include <dlfcn.h>

#include <future>
#include <memory>
#include <new>
#include <thread>

namespace {

// Allocations until the one that fails (1: the next), 0 when none is to fail; then whether it did.
thread_local std::size_t countdown = 0;
thread_local bool failedYet = false;

}  // namespace

// Replaces the program's operator new, handing every allocation on to the one it replaces.
void* operator new(std::size_t size) {
    if (countdown > 0 && --countdown == 0) {
        failedYet = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::bad_alloc();
    }
    static const auto replaced = reinterpret_cast<void* (*)(std::size_t)>(::dlsym(RTLD_NEXT, "_Znwm"));
    return replaced(size);
}

namespace quorvel::testing::FailingAllocation {

Scope::Scope(std::size_t count) {
    failedYet = false;
    countdown = count;
}

Scope::~Scope() { countdown = 0; }

bool Scope::failed() const { return failedYet; }

bool returnsWithin(std::chrono::seconds limit, std::function<void()> body) {
    auto returned = std::make_shared<std::promise<void>>();
    auto future = returned->get_future();
    std::thread([returned, body = std::move(body)] {
        body();
        returned->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace quorvel::testing::FailingAllocation
