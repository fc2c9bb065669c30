#include "Quorvel/app/LaunchMode.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEnvironment.hpp"

namespace quorvel {
namespace {

using quorvel::testing::fakeEnvironment;

TEST(LaunchModeTests, FlagsFromArgumentsAndEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        LaunchMode expected;
    };
    const std::vector<Case> cases{
        {"ordinary", {"quorvel", "meeting.m4a"}, {{"HOME", "/home/u"}}, {false, false, false}},
        {"-uiTesting keeps its windows", {"quorvel", "-uiTesting"}, {}, {false, true, false}},
        {"test runner configuration", {"quorvel"}, {{"XCTestConfigurationFilePath", "/x"}}, {false, true, true}},
        {"only the bundle path, empty", {"quorvel"}, {{"XCTestBundlePath", ""}}, {false, true, true}},
        {"test runner with -uiTesting", {"quorvel", "-uiTesting"}, {{"XCTestBundlePath", "/b"}}, {false, true, false}},
        {"self-test", {"quorvel", "--self-test"}, {}, {true, true, true}},
        {"self-test wins over -uiTesting", {"quorvel", "-uiTesting", "--self-test"}, {}, {true, true, true}},
        {"self-test with its report path",
         {"quorvel", "--self-test", "--self-test-report", "/r.json"},
         {},
         {true, true, true}},
        {"only begins with --self-test", {"quorvel", "--self-test-report", "/r.json"}, {}, {false, false, false}},
        {"--self-test=1", {"quorvel", "--self-test=1"}, {}, {false, false, false}},
        {"other letter case", {"quorvel", "-UITesting", "-uitesting", "--Self-Test"}, {}, {false, false, false}},
        {"inside another argument", {"quorvel", "x -uiTesting"}, {}, {false, false, false}},
        {"a similar variable",
         {"quorvel"},
         {{"XCTestBundle", "/b"}, {"xctestbundlepath", "/b"}},
         {false, false, false}},
        {"no arguments at all", {}, {}, {false, false, false}},
        {"after the end of the options", {"quorvel", "--", "--self-test", "-uiTesting"}, {}, {false, false, false}},
        {"-- as the value of an option", {"quorvel", "--sample", "--", "--self-test"}, {}, {true, true, true}},
        {"a flag as the value of an option", {"quorvel", "--sample", "--self-test"}, {}, {false, false, false}},
        {"-uiTesting as the report's path", {"quorvel", "--self-test-report", "-uiTesting"}, {}, {false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchMode::from(c.arguments, fakeEnvironment(c.environment)), c.expected) << c.name;
}

TEST(LaunchModeTests, ProcessModeComesFromTheArgumentsAsLaunched) {
    // The test program's entry captured argv before the application object took Qt's options out, and
    // marked itself as running under the test runner.
    const auto& arguments = LaunchMode::processArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front().find("QuorvelTests") != std::string::npos, true) << arguments.front();
    EXPECT_EQ(LaunchMode::process(), (LaunchMode{false, true, true}));
    EXPECT_EQ(&LaunchMode::process(), &LaunchMode::process());
}

TEST(LaunchModeTests, CapturedArgumentsAreACopy) {
    const auto kept = LaunchMode::processArguments();
    std::string first = "quorvel", second = "--self-test";
    const char* argv[] = {first.c_str(), second.c_str()};
    LaunchMode::captureArguments(2, argv);
    second = "changed!!!!";
    EXPECT_EQ(LaunchMode::processArguments(), (std::vector<std::string>{"quorvel", "--self-test"}));
    std::vector<const char*> restore;
    for (const auto& argument : kept) restore.push_back(argument.c_str());
    LaunchMode::captureArguments(static_cast<int>(restore.size()), restore.data());
}

}  // namespace
}  // namespace quorvel
