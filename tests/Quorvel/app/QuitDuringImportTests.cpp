// The program itself, handed many files at once and ended before it has imported them all.
#include <chrono>
#include <string>
#include <thread>

#include "OrdinaryRunFixture.hpp"
#include "support/MediaSamples.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

using QuitDuringImportTest = testing::OrdinaryRunTest;

// A quit (Ctrl+C, the session's end) or a kill soon after many files were handed over: the next start
// imports those whose meetings were not stored yet, and each file becomes one meeting.
TEST_F(QuitDuringImportTest, FilesLeftByAQuitOrAKillAreImportedByTheNextStart) {
    QStringList files;
    std::multiset<std::string> names;
    // Videos, whose sound is converted: slower to import than a copy.
    for (int index = 0; index < 40; ++index) {
        const auto name = "Talk " + std::to_string(index) + ".mp4";
        ASSERT_TRUE(testing::MediaSamples::write(root.path() / "files" / name, {.seconds = 2}));
        files << QString::fromStdString(name);
        names.insert(name);
    }
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "quit");
        std::filesystem::remove_all(library());
        QProcess copy;
        prepare(copy, runtimeFolder("runtime"));
        copy.start(QUORVEL_PROGRAM, files);
        ASSERT_TRUE(copy.waitForStarted());
        const auto deadline = std::chrono::steady_clock::now() + 2min;
        while (importedNames().empty() && copy.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(importedNames().empty()) << copy.readAllStandardError().toStdString();
        if (kill)
            copy.kill();
        else
            copy.terminate();
        ASSERT_TRUE(copy.waitForFinished(60000));
        if (!kill) {
            EXPECT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
        }
        ASSERT_LT(importedNames().size(), names.size()) << "everything was imported before the end";

        QProcess next;
        prepare(next, runtimeFolder("runtime"));
        next.start(QUORVEL_PROGRAM, {});
        ASSERT_TRUE(next.waitForStarted());
        EXPECT_TRUE(importsExactly(next, names)) << next.readAllStandardError().toStdString();
        end(next);
    }
}

}  // namespace
}  // namespace quorvel
