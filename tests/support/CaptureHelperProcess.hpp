#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// The CaptureHelper program recording into a folder from a sound server, with its output read
// line by line.
class CaptureHelperProcess {
public:
    CaptureHelperProcess(const std::string& program, const std::string& server, const std::filesystem::path& folder,
                         double seconds, long maxFileBytes = 0);
    // With the arguments as given, for its other work (a mixdown).
    CaptureHelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& server = {});
    ~CaptureHelperProcess();
    CaptureHelperProcess(const CaptureHelperProcess&) = delete;
    CaptureHelperProcess& operator=(const CaptureHelperProcess&) = delete;

    // The next line it printed, without its line break; empty at its end.
    std::string readLine();
    void kill(int signal);
    // Its exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

}  // namespace quorvel::testing
