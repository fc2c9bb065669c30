#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.hpp"

namespace quorvel::testing {

// The program itself, started the way a user starts it, with folders of its own in a temporary one.
class OrdinaryRunTest : public ::testing::Test {
protected:
    OrdinaryRunTest() {
        for (const char* name : {"home", "data", "config", "tmp", "files"})
            std::filesystem::create_directories(root.path() / name);
    }

    std::filesystem::path library() const { return root.path() / "data" / "Quorvel"; }

    // The original names of the library's meetings, read as another process would.
    std::multiset<std::string> importedNames() const {
        std::multiset<std::string> names;
        sqlite3* connection = nullptr;
        if (sqlite3_open_v2((library() / "Library.sqlite").c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(connection, 5000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(connection, "SELECT original_name FROM meetings", -1, &statement, nullptr) ==
                SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW)
                    if (const auto* name = sqlite3_column_text(statement, 0))
                        names.insert(reinterpret_cast<const char*>(name));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(connection);
        return names;
    }

    // Waits, while the copy runs, until the library holds meetings of exactly these names.
    bool importsExactly(QProcess& copy, const std::multiset<std::string>& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (importedNames() != expected && copy.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            copy.waitForFinished(100);  // which also notices its end
        return importedNames() == expected;
    }

    // A private runtime folder, as a session has one.
    std::filesystem::path runtimeFolder(const char* name, mode_t mode = 0700) const {
        const auto folder = root.path() / name;
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), mode);
        return folder;
    }

    // An ordinary run (not a test run) of this user, with no display, no session bus and its own folders,
    // in the folder "files".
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
        copy.setWorkingDirectory(folder("files"));
    }

    // Ends a copy that still runs, as a quit from the desktop would.
    static void end(QProcess& copy) {
        if (copy.state() == QProcess::NotRunning) return;
        copy.terminate();
        if (!copy.waitForFinished(60000)) copy.kill();
        copy.waitForFinished();
    }

    struct Outcome {
        int status = -1;
        std::string errors;
    };

    // Starts the program with `arguments` as bytes: QProcess passes only UTF-8, so each is spelt out by
    // the shell's printf, whose octal escapes make any byte.
    static void startWithBytes(QProcess& copy, const std::vector<std::string>& arguments) {
        QString script = QStringLiteral("exec \"$0\"");
        QStringList spelt{QStringLiteral(QUORVEL_PROGRAM)};
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            script += QStringLiteral(" \"$(printf '%b' \"$%1\")\"").arg(index + 1);
            QString escaped;
            for (const unsigned char byte : arguments[index])
                escaped += byte < 0x80 && byte != '\\' ? QString(QChar(byte))
                                                       : QStringLiteral("\\0%1").arg(byte, 3, 8, QChar('0'));
            spelt << escaped;
        }
        copy.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script} + spelt);
    }

    // Runs a copy to its end, which must come within a minute; `adjust` changes its environment first.
    Outcome run(const std::filesystem::path& runtime, const QStringList& arguments = {},
                const std::function<void(QProcessEnvironment&)>& adjust = {}) const {
        QProcess copy;
        prepare(copy, runtime);
        if (adjust) {
            auto environment = copy.processEnvironment();
            adjust(environment);
            copy.setProcessEnvironment(environment);
        }
        copy.start(QUORVEL_PROGRAM, arguments);
        if (!copy.waitForFinished(60000)) {
            copy.kill();
            copy.waitForFinished();
            return {-1, "still running: " + copy.readAllStandardError().toStdString()};
        }
        return {copy.exitStatus() == QProcess::NormalExit ? copy.exitCode() : -1,
                copy.readAllStandardError().toStdString()};
    }

    TemporaryFolder root;
};

}  // namespace quorvel::testing
