/*
 * Forks and runs a helper program with its standard output on a pipe, so that tests can read that
 * output line by line, signal the process and collect its status. The pid is the shared state:
 * wait() reaps the process and clears it, after which kill() and the destructor send nothing.
 */
#include "support/CaptureHelperProcess.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace quorvel::testing {

namespace {

std::vector<std::string> recordingArguments(const std::filesystem::path& folder, double seconds, long maxFileBytes) {
    std::vector<std::string> arguments = {folder.string(), std::to_string(seconds)};
    // Zero or less adds no third argument, so the helper sets no file size limit.
    if (maxFileBytes > 0) arguments.push_back(std::to_string(maxFileBytes));
    return arguments;
}

}  // namespace

CaptureHelperProcess::CaptureHelperProcess(const std::string& program, const std::string& server,
                                           const std::filesystem::path& folder, double seconds, long maxFileBytes)
    : CaptureHelperProcess(program, recordingArguments(folder, seconds, maxFileBytes), server) {}

CaptureHelperProcess::CaptureHelperProcess(const std::string& program, const std::vector<std::string>& given,
                                           const std::string& server) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), given.begin(), given.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(pipe[1], STDOUT_FILENO);
        ::close(pipe[0]);
        ::close(pipe[1]);
        if (!server.empty()) setenv("PULSE_SERVER", server.c_str(), 1);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails: wait() then gives 127, and the test process's exit
        // handlers don't run in the child.
        _exit(127);
    }
    ::close(pipe[1]);
    // With the write end closed here too, the helper's exit brings readLine() to the end of the
    // output.
    output_ = fdopen(pipe[0], "r");
}

CaptureHelperProcess::~CaptureHelperProcess() {
    if (pid_ > 0) {
        kill(SIGKILL);
        wait();
    }
    if (output_) fclose(output_);
}

std::string CaptureHelperProcess::readLine() {
    char line[1024];
    // A line over 1023 characters comes back in pieces.
    if (!fgets(line, sizeof line, output_)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void CaptureHelperProcess::kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int CaptureHelperProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A helper ended by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace quorvel::testing
