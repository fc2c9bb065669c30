#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvel/app/Environment.hpp"

namespace quorvel {

// What kind of run this process is: ordinary, a test run (under the test runner, with "-uiTesting", or
// a self-test) and whether it runs without anyone at the windows. Settled once per process.
struct LaunchMode {
    bool isSelfTest = false;
    bool isTesting = false;
    bool isUnattended = false;

    // The options that take the next argument as their value, and those that stand alone.
    static constexpr std::array<std::string_view, 2> optionsWithValue{"--sample", "--self-test-report"};
    static constexpr std::array<std::string_view, 2> flags{"--self-test", "-uiTesting"};
    // Ends the options: every argument after it is a file to open.
    static constexpr std::string_view endOfOptions = "--";

    // The arguments before the one that ends the options (which, as an option's value, ends nothing).
    static std::vector<std::string> options(const std::vector<std::string>& arguments);

    // `arguments` as the program was started, its own path first; only whole arguments count, up to the
    // end of the options.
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
