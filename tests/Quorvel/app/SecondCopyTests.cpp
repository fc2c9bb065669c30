#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "OrdinaryRunFixture.hpp"
#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/CafWriter.hpp"
#include "Quorvel/app/LaunchNotice.hpp"
#include "Quorvel/app/LibraryFolders.hpp"
#include "Quorvel/app/LibraryLock.hpp"
#include "Quorvel/app/PendingDelete.hpp"
#include "Quorvel/capture/PendingImport.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "support/PrivateDisplay.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The program started over and over on one library: the copy that runs keeps it, whichever runtime
// folder the next copy has.
class SecondCopyTest : public testing::OrdinaryRunTest {
protected:
    void TearDown() override { end(first); }

    // Starts the first copy and waits until it listens for others and holds the library: it listens
    // first, and opens the library's database once it holds the library's lock.
    void startFirst() {
        prepare(first, runtimeFolder("runtime-first"));
        first.start(QUORVEL_PROGRAM, {});
        ASSERT_TRUE(first.waitForStarted());
        const auto socket = root.path() / "runtime-first" / "quorvel" / "instance";
        const auto database = library() / LibraryFolders::databaseFileName;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!std::filesystem::exists(socket) || !std::filesystem::exists(database)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first.readAllStandardError().toStdString();
            ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
            std::this_thread::sleep_for(50ms);
        }
    }

    // The copy's probe, which the test build of the program puts on the session bus.
    static std::unique_ptr<QDBusInterface> probe(const QProcess& copy) {
        return std::make_unique<QDBusInterface>(QStringLiteral("org.quorvel.SceneTexts.p%1").arg(copy.processId()),
                                                QStringLiteral("/SceneTexts"),
                                                QStringLiteral("org.quorvel.SceneTexts"));
    }

    // Whether the copy shows a window titled "Quorvel" with that text, as a screen shows it.
    static bool showsWindowWith(const QProcess& copy, const QString& text) {
        const QDBusReply<QString> reply = probe(copy)->call(QStringLiteral("visibleTexts"));
        if (!reply.isValid()) return false;
        for (const QJsonValue window : QJsonDocument::fromJson(reply.value().toUtf8()).array()) {
            if (window[QStringLiteral("title")].toString() != QStringLiteral("Quorvel")) continue;
            for (const QJsonValue shown : window[QStringLiteral("texts")].toArray())
                if (shown[QStringLiteral("text")].toString() == text) return true;
        }
        return false;
    }

    static bool takesScreenshot(const QProcess& copy, const QString& name) {
        const QString folder = QStringLiteral(QUORVEL_SCREENSHOTS);
        std::filesystem::create_directories(folder.toStdString());
        const QDBusReply<bool> reply = probe(copy)->call(QStringLiteral("saveScreenshot"), QStringLiteral("Quorvel"),
                                                         folder + "/" + name + ".png");
        return reply.isValid() && reply.value();
    }

    // Starts the first copy with `files` on a file system without locks: flock preloaded away.
    void startFirstWithoutFileLocks(const QStringList& files) {
        prepare(first, runtimeFolder("runtime-first"));
        auto environment = first.processEnvironment();
        environment.insert("LD_PRELOAD", QUORVEL_NO_FILE_LOCKS);
        // The sanitizers' runtime need not come first for this.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        // The test build answers on this bus with what its windows show.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        first.setProcessEnvironment(environment);
        first.start(QUORVEL_PROGRAM, files);
        ASSERT_TRUE(first.waitForStarted());
    }

    QProcess first;
};

// Started again in the same session without files (from the desktop's menu): the running copy takes the
// request, to bring its window back, and the new one ends at once.
TEST_F(SecondCopyTest, InTheSameSessionItHandsOverAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    const Outcome second = run(root.path() / "runtime-first");
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Another session on the same library (a home shared between computers, a session without a runtime
// folder), or a runtime folder it may not use: the new copy leaves the library alone and says why, on
// standard error and in a small window of its own (started from the desktop, no one sees the first), and
// ends with status 1 once that window is closed or it is asked to quit.
TEST_F(SecondCopyTest, OnTheSameLibraryFromElsewhereItLeavesTheLibraryAloneAndSaysWhyInAWindow) {
    QUORVEL_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(), "A session bus");
    const testing::PrivateDisplay display;
    QUORVEL_REQUIRE_SERVICE(display.running(), "An X server (Xvfb)");
    ASSERT_NO_FATAL_FAILURE(startFirst());
    EXPECT_FALSE(LibraryLock::take(library()));
    const QString message = QString::fromStdString(LibraryLock::inUseMessage(library()));
    struct Case {
        const char* name;
        std::filesystem::path runtime;
    };
    const Case cases[] = {{"another session", runtimeFolder("runtime-other")},
                          {"a runtime folder others can write", runtimeFolder("runtime-shared", 0777)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess second;
        prepare(second, c.runtime);
        // The test build answers on this bus with what its windows show, on a screen as a desktop has.
        auto environment = second.processEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DISPLAY", QString::fromStdString(display.name()));
        second.setProcessEnvironment(environment);
        second.start(QUORVEL_PROGRAM, {});
        ASSERT_TRUE(second.waitForStarted());
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!showsWindowWith(second, message) && second.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            second.waitForFinished(100);  // which also notices its end
        EXPECT_TRUE(showsWindowWith(second, message)) << second.readAllStandardError().toStdString();
        if (second.state() == QProcess::Running) {
            EXPECT_TRUE(takesScreenshot(second, "second-copy-notice"));
            second.terminate();
        }
        ASSERT_TRUE(second.waitForFinished(60000));
        const std::string errors = second.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(second.exitCode(), 1) << errors;
        EXPECT_NE(errors.find(message.toStdString()), std::string::npos) << errors;
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    // Once the first copy has ended, the library is free for the next one.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_TRUE(LibraryLock::take(library()));
}

// From a script, where no window can be seen (Qt's offscreen screen, or no display at all): a copy that
// finds the library in use says why on standard error and ends with status 1 at once, one in the same
// session still hands over to the first, and a first copy, with no window to show, says so and ends.
TEST_F(SecondCopyTest, WhereNoWindowCanBeSeenItSaysWhyAndEnds) {
    const auto withoutDisplay = [](QProcessEnvironment& environment) { environment.remove("QT_QPA_PLATFORM"); };
    const Outcome alone = run(runtimeFolder("runtime-alone"), {}, withoutDisplay);
    EXPECT_EQ(alone.status, 1) << alone.errors;
    EXPECT_NE(alone.errors.find(LaunchNotice::noDisplayMessage), std::string::npos) << alone.errors;

    ASSERT_NO_FATAL_FAILURE(startFirst());
    const std::string message = LibraryLock::inUseMessage(library());
    struct Case {
        const char* name;
        std::function<void(QProcessEnvironment&)> adjust;
    };
    for (const auto& c : {Case{"offscreen", {}}, Case{"no display", withoutDisplay}}) {
        SCOPED_TRACE(c.name);
        const Outcome elsewhere = run(runtimeFolder("runtime-other"), {}, c.adjust);
        EXPECT_EQ(elsewhere.status, 1) << elsewhere.errors;
        EXPECT_NE(elsewhere.errors.find(message), std::string::npos) << elsewhere.errors;
        const Outcome here = run(root.path() / "runtime-first", {}, c.adjust);
        EXPECT_EQ(here.status, 0) << here.errors;
    }
    EXPECT_EQ(first.state(), QProcess::Running);
}

// On a file system without locks (NFS without its lock service) the program says so once, in its own
// words, and works as the only copy: a file given to it is imported, and no temporary file is left.
TEST_F(SecondCopyTest, WithoutFileLocksItSaysSoOnceAndWorksAsTheOnlyCopy) {
    ASSERT_NO_FATAL_FAILURE(startFirstWithoutFileLocks({QUORVEL_FIXTURES "/SampleMeeting.m4a"}));
    const std::string message = LibraryLock::withoutLocksMessage(library());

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
    // A user who started it from a launcher reads it in the window.
    if (QDBusConnection::sessionBus().isConnected()) {
        while (!showsWindowWith(first, QString::fromStdString(message)) && first.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            first.waitForFinished(100);
        EXPECT_TRUE(showsWindowWith(first, QString::fromStdString(message)));
        EXPECT_TRUE(takesScreenshot(first, "no-file-locks"));
    }
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    const std::string errors = first.readAllStandardError().toStdString();
    const auto at = errors.find(message);
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(message, at + 1), std::string::npos) << "said once: " << errors;
    for (const auto& entry : std::filesystem::directory_iterator(audio))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// On a library without file locks (a home shared between computers, over NFS without its lock service) no
// lock tells whether another computer still works on what a start would clean up: a copy being imported
// and its mark, a file being written, a recording being made or just begun, an audio file being deleted.
// The start removes none of them.
TEST_F(SecondCopyTest, WithoutFileLocksTheStartDeletesNothingAnotherCopyMayStillUse) {
    const auto audio = library() / "Audio", recordings = library() / "Recording In Progress";
    const auto recording = recordings / Uuid::random().string(), beginning = recordings / Uuid::random().string();
    for (const auto& folder : {audio, recording, beginning}) std::filesystem::create_directories(folder);
    const auto copying = Uuid::random().string() + ".m4a";
    std::ofstream(audio / copying) << "half a copy";
    std::ofstream(audio / (std::string(PendingImport::prefix) + copying)).close();
    std::ofstream(platform::PartialFile::temporaryPath(audio / (Uuid::random().string() + ".m4a"))) << "half";
    std::ofstream(audio / (std::string(PendingDelete::prefix) + Uuid::random().string() + ".m4a")) << "deleted";
    {
        platform::CafWriter microphone(recording / platform::AudioCaptureSession::microphoneFileName, 48000);
        const std::vector<float> tone(48000, 0.25f);
        microphone.write(tone.data(), tone.size());
    }
    const auto entries = [&] {
        std::set<std::filesystem::path> found;
        for (const auto& folder : {audio, recordings})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                found.insert(entry.path());
        return found;
    };
    const auto before = entries();

    ASSERT_NO_FATAL_FAILURE(startFirstWithoutFileLocks({QUORVEL_FIXTURES "/SampleMeeting.m4a"}));
    // The file given to it comes after the start's clean-up: imported once it is there and no mark is left.
    const auto imported = [&] {
        std::error_code error;
        int files = 0, marks = 0;
        for (const auto& entry : std::filesystem::directory_iterator(audio, error)) {
            if (before.contains(entry.path())) continue;
            ++(entry.path().filename().string().starts_with(".") ? marks : files);
        }
        return !error && files >= 1 && marks == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!imported()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first.readAllStandardError().toStdString();
        ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
        std::this_thread::sleep_for(50ms);
    }
    end(first);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    for (const auto& entry : before) EXPECT_TRUE(std::filesystem::exists(entry)) << entry;
}

}  // namespace
}  // namespace quorvel
