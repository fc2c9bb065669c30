#pragma once

#include <string>
#include <vector>

#include "Quorvel/app/Environment.hpp"

namespace quorvel {

// What kind of run this process is: ordinary, a test run (under the test runner, with "-uiTesting", or
// a self-test) and whether it runs without anyone at the windows. Settled once per process.
struct LaunchMode {
    bool isSelfTest = false;
    bool isTesting = false;
    bool isUnattended = false;

    // `arguments` as the program was started, its own path first; only our flags count, as whole
    // arguments, up to the end of the options (CommandLine).
    static LaunchMode from(const std::vector<std::string>& arguments, const Environment& environment);

    // Keeps a copy of the launch arguments. The program's entry calls it first, before the Qt application
    // object takes its own options out of argv.
    static void captureArguments(int argc, const char* const* argv);
    // The captured launch arguments (empty when none were captured).
    static const std::vector<std::string>& processArguments();
    // This process's mode, worked out on first use from the captured arguments and the environment.
    static const LaunchMode& process();

    bool operator==(const LaunchMode&) const = default;
};

}  // namespace quorvel
