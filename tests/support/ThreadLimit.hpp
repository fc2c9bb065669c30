#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <optional>

namespace quorvel::testing {

// Code run in a child process under a limit on the threads its user may hold, as a task or process
// limit imposes: past it, starting a thread fails with EAGAIN. The child runs as a user of its own so
// that no other process counts towards the limit; that needs root.
namespace ThreadLimit {

bool available();

// Runs body() in a child whose user may hold `tasks` threads, the child's own among them; gives its
// exit status (what body returned, 124 when it threw), or nothing when it had not ended by itself
// within minutes (it is killed then).
std::optional<int> exitStatusOfChild(rlim_t tasks, const std::function<int()>& body);

// In the child: the threads its user may hold from now on (fewer than it holds stops any new one).
void set(rlim_t tasks);

}  // namespace ThreadLimit
}  // namespace quorvel::testing

// Skips the test where no child can run under a limit of its own (not root).
#define QUORVEL_REQUIRE_THREAD_LIMIT() \
    if (!::quorvel::testing::ThreadLimit::available()) GTEST_SKIP() << "a user of its own for the child needs root"
