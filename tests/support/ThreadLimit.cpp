#include "support/ThreadLimit.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvel::testing::ThreadLimit {
namespace {

// Far above the system's users; the child's process ID keeps copies of a test running at once apart.
constexpr uid_t firstChildUser = 3'000'000'000u;
// Only a child that hangs waits this long.
constexpr auto patience = std::chrono::minutes(3);

}  // namespace

bool available() { return ::geteuid() == 0; }

void set(rlim_t tasks) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = tasks;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
}

std::optional<int> exitStatusOfChild(rlim_t tasks, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t user = firstChildUser + static_cast<uid_t>(::getpid());
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
        set(tasks);
        // _exit: no leak check at the end, which would need a thread of its own. Nothing may leave
        // body(): the child would go on running the test program's other tests.
        int status = 124;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    if (child < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

}  // namespace quorvel::testing::ThreadLimit
