// The program itself, on the on-device models served by a loopback hub, quit while it processes a meeting.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/media/AudioLoader.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Platform/media/MediaFiles.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"

extern char** environ;

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// The program started with its own home, data, settings and runtime folders; its standard error goes to a file.
class Program {
public:
    Program(const std::filesystem::path& root, const std::string& hub, const std::vector<std::string>& files)
        : errors_(root / "stderr.txt") {
        const char* leaks = std::getenv("LSAN_OPTIONS");
        std::map<std::string, std::string> set = {
            // What libraries keep for the whole process is not the program's to report.
            {"LSAN_OPTIONS",
             (leaks ? std::string(leaks) + ":" : "") + "suppressions=" + QUORVEL_LSAN_SUPPRESSIONS},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"HF_ENDPOINT", hub}};
        for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            std::filesystem::create_directories(root / folder);
            set[folder] = (root / folder).string();
        }
        chmod((root / "XDG_RUNTIME_DIR").c_str(), 0700);
        // An ordinary run: the test runner's mark, which this process carries, is left out.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry(*variable);
            if (!entry.starts_with("XCTest") && !set.contains(std::string(entry.substr(0, entry.find('=')))))
                environment.emplace_back(entry);
        }
        for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
        std::vector<std::string> arguments{QUORVEL_PROGRAM};
        arguments.insert(arguments.end(), files.begin(), files.end());

        std::vector<char*> argv, envp;
        for (auto& argument : arguments) argv.push_back(argument.data());
        for (auto& variable : environment) envp.push_back(variable.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(errors, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(errors);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) { kill(pid_, number); }
    // Its exit status, 128 + the signal that ended it, or none when it is still running at `deadline`.
    std::optional<int> wait(Clock::time_point deadline) {
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    std::string errors() const {
        std::ifstream file(errors_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path errors_;
    pid_t pid_ = -1;
};

struct MeetingState {
    std::string status;
    double updated = 0;
};

// The library's one meeting, read as another process would; an empty status while there is none.
MeetingState meetingState(const std::filesystem::path& database) {
    sqlite3* connection = nullptr;
    MeetingState state;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(connection, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT status, updated_at FROM meetings", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            state = {reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                     sqlite3_column_double(statement, 1)};
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return state;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool hasSanitizerReport(const std::string& errors) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (errors.find(mark) != std::string::npos) return true;
    return false;
}

// The library of the program started in `root`.
std::filesystem::path libraryDatabase(const std::filesystem::path& root) {
    return root / "XDG_DATA_HOME" / "Quorvel" / "Library.sqlite";
}

// How long the program takes to transcribe `recording` from the moment it says so, measured in a
// library of its own: builds and machines differ tenfold.
Clock::duration transcriptionTime(const std::filesystem::path& root, const std::string& hub,
                                  const std::filesystem::path& recording) {
    const auto database = libraryDatabase(root);
    Program program(root, hub, {recording.string()});
    const auto watch = [&](bool transcribing) {
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while ((meetingState(database).status == "transcribing") != transcribing && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Clock::now();
    };
    const auto start = watch(true);
    const auto end = watch(false);
    program.signal(SIGTERM);
    program.wait(Clock::now() + std::chrono::seconds(120));
    return end - start;
}

// Ctrl+C or the session's end (SIGTERM) while the meeting is transcribed, at a different moment each time:
// the program stops the work and ends at once, with no sanitizer report, and each next start takes the
// meeting up again until it is ready.
TEST(QuitWhileProcessing, QuitMidTranscriptionEndsCleanlyAndTheNextStartTakesTheMeetingUp) {
    testing::TemporaryFolder temporary;
    testing::FakeHub hub;
    testing::hostFixtureModels(hub, "openai/whisper-large-v3-turbo");
    const char* data = std::getenv("QUORVEL_TESTDATA");
    const auto speech = platform::AudioLoader::loadMonoSamples(std::filesystem::path(data ? data : "") / "whisper" /
                                                               "jfk.flac");
    std::vector<float> samples;
    // Long enough that the last quit still falls in the transcription when the machine's load changes.
    for (int copy = 0; copy < 250; ++copy) samples.insert(samples.end(), speech.begin(), speech.end());
    const auto recording = temporary.path() / "Standup.wav";
    testing::MediaFiles::writeFloatWav(recording, 16000, 1, samples);
    testing::TemporaryFolder calibration;
    const auto transcribing = transcriptionTime(calibration.path(), hub.server.baseUrl(), recording);
    const auto database = libraryDatabase(temporary.path());
    const auto status = [&] { return meetingState(database).status; };

    const auto mayQuit = [&](Program& program) {
        const auto status = program.wait(Clock::now() + std::chrono::seconds(120));
        ASSERT_TRUE(status.has_value()) << "still running after the quit\n" << program.errors();
        EXPECT_EQ(*status, 0) << program.errors();
        EXPECT_FALSE(hasSanitizerReport(program.errors())) << program.errors();
    };
    double lastWrite = 0;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        Program program(temporary.path(), hub.server.baseUrl(),
                        run == 0 ? std::vector<std::string>{recording.string()} : std::vector<std::string>{});
        // Transcribing again in this run, not as the last run left it.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto state = meetingState(database);
                return state.status == "transcribing" && state.updated > lastWrite;
            },
            std::chrono::seconds(300)))
            << status() << "\n"
            << program.errors();
        // Loading the audio, then at different points of the recognizer's first third.
        std::this_thread::sleep_for(transcribing * run / 10);
        ASSERT_EQ(status(), "transcribing") << "transcribed before the quit";
        program.signal(SIGTERM);
        mayQuit(program);
        EXPECT_EQ(status(), "transcribing");
        lastWrite = meetingState(database).updated;
    }

    Program program(temporary.path(), hub.server.baseUrl(), {});
    EXPECT_TRUE(waitFor([&] { return status() == "ready"; }, std::chrono::seconds(300))) << status() << "\n"
                                                                                           << program.errors();
    program.signal(SIGTERM);
    mayQuit(program);
}

}  // namespace
}  // namespace quorvel
