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

std::vector<std::string> LaunchMode::options(const std::vector<std::string>& arguments) {
    std::vector<std::string> options;
    for (std::size_t index = 0; index < arguments.size() && arguments[index] != endOfOptions; ++index) {
        options.push_back(arguments[index]);
        if (std::ranges::find(optionsWithValue, arguments[index]) != optionsWithValue.end() &&
            index + 1 < arguments.size())
            options.push_back(arguments[++index]);
    }
    return options;
}

LaunchMode LaunchMode::from(const std::vector<std::string>& allArguments, const Environment& environment) {
    const auto arguments = options(allArguments);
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
