#include "Quorvel/app/LaunchMode.hpp"

#include <algorithm>

namespace quorvel {
namespace {

std::vector<std::string>& capturedArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

bool contains(const std::vector<std::string>& arguments, const char* wanted) {
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

LaunchMode LaunchMode::from(const std::vector<std::string>& arguments, const Environment& environment) {
    LaunchMode mode;
    mode.isSelfTest = contains(arguments, "--self-test");
    // Set, even when empty, by the test runner.
    mode.isTesting = environment("XCTestConfigurationFilePath") || environment("XCTestBundlePath") ||
                     contains(arguments, "-uiTesting") || mode.isSelfTest;
    mode.isUnattended = mode.isSelfTest || (mode.isTesting && !contains(arguments, "-uiTesting"));
    return mode;
}

void LaunchMode::captureArguments(int argc, const char* const* argv) { capturedArguments().assign(argv, argv + argc); }

const std::vector<std::string>& LaunchMode::processArguments() { return capturedArguments(); }

const LaunchMode& LaunchMode::process() {
    static const LaunchMode mode = from(capturedArguments(), processEnvironment());
    return mode;
}

}  // namespace quorvel
