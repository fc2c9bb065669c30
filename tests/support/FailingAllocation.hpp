#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quorvel::testing {

// Allocations that fail as when memory runs out: while a Scope lives, the count-th allocation by
// operator new on its thread from then on throws std::bad_alloc, after a pause as the system takes
// trying to find memory (long enough for other threads to settle, say to fall asleep). Every other
// allocation goes to the allocator the program would use anyway (the sanitizers' or tcmalloc).
namespace FailingAllocation {

class Scope {
public:
    explicit Scope(std::size_t count);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Whether the allocation has failed yet.
    bool failed() const;
};

// Runs body() on a thread of its own; false when it has not returned within `limit`. The thread is
// then left behind: body must hold what it uses.
bool returnsWithin(std::chrono::seconds limit, std::function<void()> body);

}  // namespace FailingAllocation
}  // namespace quorvel::testing
