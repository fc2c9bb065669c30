#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Quorvel/app/LibraryLock.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The program itself, started the way a user starts it, over and over, on one library: the copy that
// runs keeps it, whichever runtime folder the next copy has.
class SecondCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"home", "data", "config", "tmp"}) std::filesystem::create_directories(root.path() / name);
    }

    void TearDown() override {
        if (first.state() == QProcess::NotRunning) return;
        first.terminate();
        if (!first.waitForFinished(60000)) first.kill();
        first.waitForFinished();
    }

    std::filesystem::path library() const { return root.path() / "data" / "Quorvel"; }

    // A private runtime folder, as a session has one.
    std::filesystem::path runtimeFolder(const char* name, mode_t mode = 0700) const {
        const auto folder = root.path() / name;
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), mode);
        return folder;
    }

    // An ordinary run (not a test run) of this user, with no display, no session bus and its own folders.
    void prepare(QProcess& copy, const std::filesystem::path& runtime) const {
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XCTestBundlePath", "XCTestConfigurationFilePath", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        const auto folder = [&](const char* name) { return QString::fromStdString((root.path() / name).string()); };
        environment.insert("HOME", folder("home"));
        environment.insert("XDG_DATA_HOME", folder("data"));
        environment.insert("XDG_CONFIG_HOME", folder("config"));
        environment.insert("TMPDIR", folder("tmp"));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-bus"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // What the program keeps until its end is the self-test's to check, not these runs'.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::SeparateChannels);
    }

    // Starts the first copy and waits until it listens for others.
    void startFirst() {
        prepare(first, runtimeFolder("runtime-first"));
        first.start(QUORVEL_PROGRAM, {});
        ASSERT_TRUE(first.waitForStarted());
        const auto socket = root.path() / "runtime-first" / "quorvel" / "instance";
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!std::filesystem::exists(socket)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first.readAllStandardError().toStdString();
            ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
            std::this_thread::sleep_for(50ms);
        }
    }

    struct Outcome {
        int status = -1;
        std::string errors;
    };

    Outcome runSecond(const std::filesystem::path& runtime, const QStringList& arguments = {}) const {
        QProcess second;
        prepare(second, runtime);
        second.start(QUORVEL_PROGRAM, arguments);
        if (!second.waitForFinished(60000)) {
            second.kill();
            second.waitForFinished();
            return {-1, "still running: " + second.readAllStandardError().toStdString()};
        }
        return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
                second.readAllStandardError().toStdString()};
    }

    testing::TemporaryFolder root;
    QProcess first;
};

// Started again in the same session without files (from the desktop's menu): the running copy takes the
// request, to bring its window back, and the new one ends at once.
TEST_F(SecondCopyTest, InTheSameSessionItHandsOverAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    const Outcome second = runSecond(root.path() / "runtime-first");
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Another session on the same library (a home shared between computers, a session without a runtime
// folder), or a runtime folder it may not use: the new copy leaves the library alone and says why.
TEST_F(SecondCopyTest, OnTheSameLibraryFromElsewhereItLeavesTheLibraryAlone) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    EXPECT_FALSE(LibraryLock::take(library()));
    struct Case {
        const char* name;
        std::filesystem::path runtime;
    };
    const Case cases[] = {{"another session", runtimeFolder("runtime-other")},
                          {"a runtime folder others can write", runtimeFolder("runtime-shared", 0777)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome second = runSecond(c.runtime);
        EXPECT_EQ(second.status, 1) << second.errors;
        EXPECT_NE(second.errors.find(LibraryLock::inUseMessage(library())), std::string::npos) << second.errors;
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    // Once the first copy has ended, the library is free for the next one.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_TRUE(LibraryLock::take(library()));
}

// On a file system without locks (NFS without its lock service) the program says so once, in its own
// words, and works as the only copy: a file given to it is imported, and no temporary file is left.
TEST_F(SecondCopyTest, WithoutFileLocksItSaysSoOnceAndWorksAsTheOnlyCopy) {
    prepare(first, runtimeFolder("runtime-first"));
    auto environment = first.processEnvironment();
    environment.insert("LD_PRELOAD", QUORVEL_NO_FILE_LOCKS);
    // The sanitizers' runtime need not come first for this.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    first.setProcessEnvironment(environment);
    first.start(QUORVEL_PROGRAM, {QUORVEL_FIXTURES "/SampleMeeting.m4a"});
    ASSERT_TRUE(first.waitForStarted());

    // Imported once its file is there and the mark of its import is gone.
    const auto audio = library() / "Audio";
    const auto imported = [&] {
        std::error_code error;
        int files = 0, hidden = 0;
        for (const auto& entry : std::filesystem::directory_iterator(audio, error))
            ++(entry.path().filename().string().starts_with(".") ? hidden : files);
        return !error && files == 1 && hidden == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!imported()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first.readAllStandardError().toStdString();
        ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
        std::this_thread::sleep_for(50ms);
    }
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    const std::string errors = first.readAllStandardError().toStdString();
    const std::string message = LibraryLock::withoutLocksMessage(library());
    const auto at = errors.find(message);
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(message, at + 1), std::string::npos) << "said once: " << errors;
    for (const auto& entry : std::filesystem::directory_iterator(audio))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

}  // namespace
}  // namespace quorvel
