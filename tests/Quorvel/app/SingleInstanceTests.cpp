/*
 * Exercises the hand-over of file paths from a second program start to the running one over a Unix
 * domain socket, and the refusal of bad messages, folders and peers. The listener is served by the
 * event loop of the test's own thread, so the client side runs on another thread or in a forked
 * child while the test pumps events. Order matters: listen first, attach the signal spy before a
 * peer connects, and count signals once the peer's side has finished. Some tests use the class's
 * own client call, others write raw bytes so that they control the lengths and contents
 * themselves.
 */
#include "Quorvel/app/SingleInstance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quorvel/app/FolderError.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Four bytes, most significant first, whatever the machine's own byte order: 258 becomes 00 00 01
// 02.
QByteArray number(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Builds the wire form: the number of paths, then for each path its length in bytes and the bytes
// themselves, without a terminator. A single "/a" gives 00 00 00 01, 00 00 00 02, 2F 61, ten bytes
// in all.
QByteArray message(const std::vector<QByteArray>& paths) {
    QByteArray bytes = number(static_cast<std::uint32_t>(paths.size()));
    for (const auto& path : paths) bytes += number(static_cast<std::uint32_t>(path.size())) + path;
    return bytes;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The mode is set outright because a folder that the group or others can write makes the class
    // throw FolderError.
    void SetUp() override { chmod(runtime.path().c_str(), 0700); }

    std::string socketFile() const { return (folder / SingleInstance::socketName).string(); }

    // Runs the second instance's side on a thread of its own while this thread's event loop serves.
    template <class Body>
    auto asSecondInstance(Body body) {
        // std::launch::async forces a real thread. A deferred task would never report ready, and
        // the loop below would not end.
        auto result = std::async(std::launch::async, body);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Also rethrows on this thread whatever the body threw.
        return result.get();
    }

    // What a raw peer sends; true when the listener answered that it took the paths.
    bool send(const QByteArray& bytes) {
        // Capturing by reference holds because asSecondInstance returns only after the body has
        // finished.
        return asSecondInstance([&] {
            // Made, used and destroyed on the worker thread. No event loop runs there, so the
            // waitFor calls do the sending and receiving.
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(socketFile()));
            if (!socket.waitForConnected(2000)) return false;
            socket.write(bytes);
            socket.waitForBytesWritten(2000);
            // An accepted message is answered with the byte k. A connection closed without an
            // answer gives false, and so do two seconds of silence.
            return socket.waitForReadyRead(2000) && socket.read(1) == "k";
        });
    }

    testing::TemporaryFolder runtime;
    // Initialised from runtime, so it has to stay declared after it. The fixture does not create
    // it: tests leave that to SingleInstance or do it themselves.
    std::filesystem::path folder = runtime.path() / "quorvel";
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsPathsOver) {
    SingleInstance first(folder);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::filesOpened);

    // A name is its bytes, which need not be UTF-8.
    const Paths given{"/home/u/Meeting one.m4a", "relative/Talk.mp4", "/tmp/ünïcödé\nname.wav",
                      "/tmp/Besprechung \xE4 Mai.wav"};
    EXPECT_TRUE(asSecondInstance([&] { return SingleInstance::handOver(folder, given); }));
    ASSERT_EQ(opened.count(), 1);
    // Only the relative path changes: it is completed with the current folder, which both sides
    // share in this process.
    const Paths expected{"/home/u/Meeting one.m4a", std::filesystem::current_path() / "relative/Talk.mp4",
                         "/tmp/ünïcödé\nname.wav", "/tmp/Besprechung \xE4 Mai.wav"};
    EXPECT_EQ(opened.first().first().value<Paths>(), expected);

    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    // The folder did not exist before the test, so this is the mode the class gave it. The mask
    // drops the file type bits.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Started again without files: the running instance hears of it, to come forward.
TEST_F(SingleInstanceTest, ASecondInstanceWithoutFilesIsHeardToo) {
    SingleInstance first(folder);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::filesOpened);
    EXPECT_TRUE(asSecondInstance([&] { return SingleInstance::handOver(folder, {}); }));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_TRUE(opened.first().first().value<Paths>().empty());
}

TEST_F(SingleInstanceTest, NoInstanceRunningTakesNothing) {
    // The folder does not exist yet, which counts as nobody running: the result is false, not a
    // FolderError.
    EXPECT_FALSE(SingleInstance::handOver(folder, {"/a.m4a"}, std::chrono::milliseconds(500)));
}

TEST_F(SingleInstanceTest, OnlyOneListens) {
    SingleInstance first(folder);
    ASSERT_TRUE(first.listen());
    SingleInstance second(folder);
    // first is still alive and listening here. A second object on the same folder can be made, but
    // its listen() returns false.
    EXPECT_FALSE(second.listen());
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceIsReplaced) {
    std::filesystem::create_directory(folder);
    // create_directory is subject to the umask, so the mode is set separately to one that passes
    // the folder check.
    chmod(folder.c_str(), 0700);
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the one byte left out keep sun_path terminated. The socket's path has
    // to fit in it, 108 bytes with the NUL on Linux.
    std::strncpy(address.sun_path, socketFile().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(descriptor);  // the file stays, nobody listens on it
    ASSERT_TRUE(std::filesystem::exists(socketFile()));

    SingleInstance instance(folder);
    ASSERT_TRUE(instance.listen());
    QSignalSpy opened(&instance, &SingleInstance::filesOpened);
    EXPECT_TRUE(asSecondInstance([&] { return SingleInstance::handOver(folder, {"/a.m4a"}); }));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(SingleInstanceTest, MalformedOrOversizedMessagesAreRefused) {
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.listen());
    QSignalSpy opened(&instance, &SingleInstance::filesOpened);

    // One byte over the limit: the slash plus maxPathBytes letters.
    const QByteArray longPath = "/" + QByteArray(SingleInstance::maxPathBytes, 'a');
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // In the first case mid(4) drops the count that message() wrote, so the larger one stands
    // before a single path. Where a good "/a" comes before a bad path, the whole message must
    // still be refused. The NUL case passes its length of 4, as a plain literal would end at the
    // NUL.
    const std::vector<Case> cases{
        {"too many paths", number(SingleInstance::maxPaths + 1) + message({"/a"}).mid(4)},
        {"a path too long", message({"/a", longPath})},
        {"a length beyond every bound", number(1) + number(0xFFFFFFFFu) + "/a"},
        {"a relative path", message({"/a", "b.m4a"})},
        {"a NUL inside", message({QByteArray("/a\0b", 4)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(send(c.bytes));
    }
    EXPECT_EQ(opened.count(), 0);

    // The largest message there may be still goes through.
    const QByteArray longest = "/" + QByteArray(SingleInstance::maxPathBytes - 1, 'a');
    // Goes to the listener that refused the others, so it also shows that they left it working.
    // The message is 4 + maxPaths * (4 + maxPathBytes) bytes long.
    EXPECT_TRUE(send(message(std::vector<QByteArray>(SingleInstance::maxPaths, longest))));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().value<Paths>().size(), SingleInstance::maxPaths);
}

TEST_F(SingleInstanceTest, FoldersOthersCanWriteAreRefused) {
    struct Case {
        const char* name;
        std::filesystem::path runtimeFolder;
        mode_t runtimeMode;
        mode_t folderMode;
    };
    // Each row loosens one folder and leaves the other at 0700, so a refusal can be put down to
    // that one.
    for (const auto& c : std::vector<Case>{{"runtime folder writable by the group", runtime.path(), 0770, 0700},
                                           {"runtime folder writable by all", runtime.path(), 0777, 0700},
                                           {"socket folder writable by all", runtime.path(), 0700, 0777}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), c.folderMode);
        chmod(c.runtimeFolder.c_str(), c.runtimeMode);
        EXPECT_THROW(SingleInstance instance(folder), FolderError);
        // The sending side checks the folders too. Otherwise paths could go to a socket that
        // another user had placed there.
        EXPECT_THROW(SingleInstance::handOver(folder, {"/a.m4a"}), FolderError);
        chmod(c.runtimeFolder.c_str(), 0700);
    }
    // remove() takes only an empty folder, so the refused attempts must have left nothing in it.
    // The link then points at the runtime folder, whose mode passes, so the link itself is what
    // gets refused.
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(runtime.path(), folder);
    EXPECT_THROW(SingleInstance instance(folder), FolderError);
}

TEST(SingleInstanceFolderTests, RuntimeFolderElseOurOwnInTheTemporaryFolder) {
    const auto folderFor = [](std::map<std::string, std::string> variables) {
        return SingleInstance::socketFolder([variables](const std::string& name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional(found->second);
        });
    };
    EXPECT_EQ(folderFor({{"XDG_RUNTIME_DIR", "/run/user/1000"}}), "/run/user/1000/quorvel");
    const auto own = "quorvel-" + std::to_string(geteuid());
    EXPECT_EQ(folderFor({{"TMPDIR", "/var/tmp"}}), std::filesystem::path("/var/tmp") / own / "quorvel");
    // A relative XDG_RUNTIME_DIR counts as unset, and without TMPDIR the base is /tmp. The user id
    // keeps users of a shared temporary folder apart: user 1000 gets /tmp/quorvel-1000/quorvel.
    EXPECT_EQ(folderFor({{"XDG_RUNTIME_DIR", "relative"}}), std::filesystem::path("/tmp") / own / "quorvel");
}

// A peer of another user is let through the folder and the socket file here, so that only the
// listener's own check of the peer stands in its way.
TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.listen());
    QSignalSpy opened(&instance, &SingleInstance::filesOpened);
    // Loosened after listen(), when the folders have passed their check. Search permission is
    // enough to reach the socket by name.
    chmod(runtime.path().c_str(), 0711);
    chmod(folder.c_str(), 0711);
    chmod(socketFile().c_str(), 0777);

    const QByteArray bytes = message({"/etc/shadow"});
    // Both the message and the path are built before fork, since allocating memory in the child
    // would not be async-signal-safe.
    const std::string path = socketFile();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child changes its group before its user, because without root's user id it could no
    // longer change the group.
    if (child == 0) {
        // Only async-signal-safe calls after fork. Exit 0: connected and sent, but not answered.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
        // Without SIGPIPE: the listener may have cut the connection off already.
        if (::send(descriptor, bytes.constData(), bytes.size(), MSG_NOSIGNAL) != bytes.size()) _exit(0);
        char answer = 0;
        _exit(read(descriptor, &answer, 1) == 1 ? 12 : 0);  // end of stream or reset
    }
    // WNOHANG leaves this thread free to serve the listener. A blocking wait could hang, with the
    // child waiting in read() for a listener that never gets to run.
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(opened.count(), 0);
}

}  // namespace
}  // namespace quorvel
