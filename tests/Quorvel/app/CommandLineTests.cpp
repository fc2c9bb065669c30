#include <chrono>
#include <string>
#include <thread>

#include "OrdinaryRunFixture.hpp"
#include "Quorvel/app/UsageError.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "support/MediaSamples.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

using CommandLineTest = testing::OrdinaryRunTest;

// A name that begins with "-" and is neither an option nor a file here is refused in one line, before
// anything else is done.
TEST_F(CommandLineTest, AnUnknownOptionIsAUsageError) {
    struct Case {
        QStringList arguments;
        std::string unknown;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-dash-start.m4a"}, "-dash-start.m4a"},
        {{"/nowhere/talk.m4a", "-v"}, "-v"},
        {{"--self-test=1"}, "--self-test=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unknown);
        const Outcome outcome = run(runtimeFolder("runtime"), c.arguments);
        EXPECT_EQ(outcome.status, 2) << outcome.errors;
        const std::string line = "quorvel: " + UsageError::unknownOption(c.unknown).description() + "\n";
        EXPECT_NE(outcome.errors.find(line), std::string::npos) << outcome.errors;
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_FALSE(std::filesystem::exists(library())) << "nothing is done";
    }
}

// A file whose name begins with "-" is opened when it is there, and every name after "--" is a file,
// even one that is an option's name.
TEST_F(CommandLineTest, NamesThatBeginWithADashAreFilesWhenTheyExistAndAfterTheEndOfTheOptions) {
    for (const char* name : {"-dash-start.m4a", "-dash-end.m4a"})
        ASSERT_TRUE(testing::MediaSamples::write(root.path() / "files" / name, {.seconds = 1}));
    QProcess copy;
    prepare(copy, runtimeFolder("runtime"));
    // Without "--", "--sample" would take "-dash-end.m4a" as its value.
    copy.start(QUORVEL_PROGRAM, {"-dash-start.m4a", "--", "--sample", "-dash-end.m4a"});
    ASSERT_TRUE(copy.waitForStarted());
    EXPECT_TRUE(importsExactly(copy, {"-dash-start.m4a", "-dash-end.m4a"})) << copy.readAllStandardError().toStdString();
    EXPECT_EQ(copy.state(), QProcess::Running) << copy.readAllStandardError().toStdString();
    end(copy);
}

// Qt's own options are taken only before "--": after it "-reverse" and "-platform" are names of files
// like any other, and the one that is there is opened.
TEST_F(CommandLineTest, QtTakesNoOptionAfterTheEndOfTheOptions) {
    ASSERT_TRUE(testing::MediaSamples::write(root.path() / "files" / "Standup.m4a", {.seconds = 1}));
    QProcess copy;
    prepare(copy, runtimeFolder("runtime"));
    copy.start(QUORVEL_PROGRAM, {"--", "-reverse", "-platform", "Standup.m4a"});
    ASSERT_TRUE(copy.waitForStarted());
    EXPECT_TRUE(importsExactly(copy, {"Standup.m4a"})) << copy.readAllStandardError().toStdString();
    EXPECT_EQ(copy.state(), QProcess::Running) << copy.readAllStandardError().toStdString();
    end(copy);
}

// Qt takes its options only from the words that are none of ours: a value of ours that looks like one of
// Qt's options stays ours, and the file after it is opened; Qt's own options still work.
TEST_F(CommandLineTest, QtTakesNeitherOurOptionsNorTheirValues) {
    ASSERT_TRUE(testing::MediaSamples::write(root.path() / "files" / "talk.m4a", {.seconds = 1}));
    const QStringList cases[] = {
        {"--sample", "-reverse", "talk.m4a"},
        {"--sample", "-style", "talk.m4a"},
        {"--self-test-report", "-platform", "talk.m4a"},
        {"-reverse", "talk.m4a"},
        {"-style", "Fusion", "talk.m4a"},
    };
    int run = 0;
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        std::filesystem::remove_all(library());
        QProcess copy;
        prepare(copy, runtimeFolder(("runtime-" + std::to_string(++run)).c_str()));
        copy.start(QUORVEL_PROGRAM, arguments);
        ASSERT_TRUE(copy.waitForStarted());
        EXPECT_TRUE(importsExactly(copy, {"talk.m4a"})) << copy.readAllStandardError().toStdString();
        EXPECT_EQ(copy.state(), QProcess::Running) << copy.readAllStandardError().toStdString();
        end(copy);
    }
}

// A file's name is bytes, which need not be UTF-8 (an old archive, a Windows share): given on the command
// line, to the first copy or through a second one, the file is opened, and its meeting shows the name with
// U+FFFD for the byte that makes no character.
TEST_F(CommandLineTest, ANameThatIsNotUtf8IsOpenedFromTheCommandLineAndThroughASecondCopy) {
    const std::string first = "Besprechung \xE4 Mai.m4a", second = "Protokoll \xF6.m4a";
    for (const auto& name : {first, second})
        ASSERT_TRUE(testing::MediaSamples::write(root.path() / "files" / name, {.seconds = 1}));
    const auto runtime = runtimeFolder("runtime");
    QProcess copy;
    prepare(copy, runtime);
    startWithBytes(copy, {first});
    ASSERT_TRUE(copy.waitForStarted());
    EXPECT_TRUE(importsExactly(copy, {Unicode::sanitized(first)})) << copy.readAllStandardError().toStdString();

    // The first copy listens once it runs.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(runtime / "quorvel" / "instance") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    QProcess handing;
    prepare(handing, runtime);
    startWithBytes(handing, {second});
    ASSERT_TRUE(handing.waitForFinished(60000));
    EXPECT_EQ(handing.exitCode(), 0) << handing.readAllStandardError().toStdString();
    EXPECT_TRUE(importsExactly(copy, {Unicode::sanitized(first), Unicode::sanitized(second)}))
        << copy.readAllStandardError().toStdString();
    end(copy);
}

}  // namespace
}  // namespace quorvel
