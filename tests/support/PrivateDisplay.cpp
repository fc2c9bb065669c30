/*
 * Runs an Xvfb server as a child process and learns its display number through a pipe. A complete
 * line within a minute leaves the pid and name set; otherwise a started child is killed and
 * reaped, and the pid goes back to -1.
 */
#include "support/PrivateDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quorvel::testing {

PrivateDisplay::PrivateDisplay() {
    int ready[2];
    if (pipe(ready) != 0) return;
    // Built before the fork, because allocating memory in the child isn't async-signal-safe.
    const std::string descriptor = std::to_string(ready[1]);
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls after fork. The server picks a free display and writes its number
        // to the pipe once it takes clients.
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        close(ready[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a child that exits early shows as end of file, not as a
    // wait until the deadline.
    close(ready[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{ready[0], POLLIN, 0};
        // The short timeout lets the loop check the deadline again.
        if (poll(&waiting, 1, 100) <= 0) continue;
        char bytes[16];
        const ssize_t count = read(ready[0], bytes, sizeof bytes);
        if (count <= 0) break;
        number.append(bytes, static_cast<std::size_t>(count));
    }
    close(ready[0]);
    if (pid_ > 0 && number.find('\n') != std::string::npos) {
        name_ = ":" + number.substr(0, number.find('\n'));
        return;
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace quorvel::testing
