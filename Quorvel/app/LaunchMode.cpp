/*
 * Works out the kind of run from launch arguments and environment variables. The arguments must be
 * captured before the first call for the process's mode, because that call fixes the mode and
 * later captures no longer change it.
 */
#include "Quorvel/app/LaunchMode.hpp"

#include "Quorvel/app/CommandLine.hpp"

namespace quorvel {
namespace {

std::vector<std::string>& capturedArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

LaunchMode LaunchMode::from(const std::vector<std::string>& arguments, const Environment& environment) {
    const auto commandLine = CommandLine::ofLaunch(arguments);
    LaunchMode mode;
    mode.isSelfTest = commandLine.has("--self-test");
    // Set, even when empty, by the test runner.
    mode.isTesting = environment("XCTestConfigurationFilePath") || environment("XCTestBundlePath") ||
                     commandLine.has("-uiTesting") || mode.isSelfTest;
    // With "-uiTesting" alone the run is a test but attended; adding "--self-test" makes it
    // unattended all the same.
    mode.isUnattended = mode.isSelfTest || (mode.isTesting && !commandLine.has("-uiTesting"));
    return mode;
}

// Replaces an earlier capture; the strings are copied, so later changes to argv don't reach them.
void LaunchMode::captureArguments(int argc, const char* const* argv) { capturedArguments().assign(argv, argv + argc); }

const std::vector<std::string>& LaunchMode::processArguments() { return capturedArguments(); }

const LaunchMode& LaunchMode::process() {
    static const LaunchMode mode = from(capturedArguments(), processEnvironment());
    return mode;
}

}  // namespace quorvel
