/*
 * Lets a second launch pass its file paths to the instance already running, over a local socket.
 * The listening side prepares the folder, binds with listen() and gives every connection from the
 * same user its own MessageReader and deadline; a complete message is answered with one byte and
 * then announced by filesOpened. The sending side, handOver(), builds the whole message before it
 * connects and succeeds only on that byte. Both sides derive the socket's path from the folder in
 * the same way, so they must be given the same one.
 */
#include "Quorvel/app/SingleInstance.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <optional>
#include <string>

#include "Quorvel/app/FilePath.hpp"
#include "Quorvel/app/PrivateFolder.hpp"

namespace quorvel {
namespace {

constexpr char accepted = 'k';
constexpr int numberSize = 4;

void prepareFolder(const std::filesystem::path& folder) {
    // Normally $XDG_RUNTIME_DIR, there already; else our own folder in the temporary directory.
    const auto runtime = folder.parent_path();
    // The folder above is only made or checked by ensure() when it is not already ours; the
    // socket's own folder goes through ensure() every time.
    if (!PrivateFolder::isOurs(runtime)) PrivateFolder::ensure(runtime);
    PrivateFolder::ensure(folder);
}

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / SingleInstance::socketName).string());
}

bool isOwnUser(const QLocalSocket& socket) {
    // The kernel fills in these credentials, so the peer cannot choose the user id it shows. A
    // failed or short answer counts as a foreign user.
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    return getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == geteuid();
}

void appendNumber(QByteArray& message, std::uint32_t number) {
    char bytes[numberSize];
    qToBigEndian(number, bytes);
    message.append(bytes, numberSize);
}

// Reads one message as its bytes arrive; every count and length is checked before anything is kept.
class MessageReader {
public:
    enum class Progress { incomplete, complete, refused };

    // Keeps its place between calls, as a message may arrive in any pieces. One path "/a" is 10
    // bytes: 00 00 00 01, 00 00 00 02, 2f 61. If 6 arrive first, the count is taken, 2 bytes wait
    // in the buffer and the result is incomplete; the next 4 finish the length and the path.
    Progress take(QByteArray bytes) {
        buffer_.append(bytes);
        while (true) {
            if (!count_) {
                const auto number = nextNumber();
                if (!number) return Progress::incomplete;
                if (*number > SingleInstance::maxPaths) return Progress::refused;
                count_ = *number;
            }
            // Tested before a length is read, so a count of 0 is complete at once, with no paths.
            if (paths_.size() == *count_) return Progress::complete;
            if (!length_) {
                const auto number = nextNumber();
                if (!number) return Progress::incomplete;
                if (*number == 0 || *number > SingleInstance::maxPathBytes) return Progress::refused;
                length_ = *number;
            }
            if (buffer_.size() < static_cast<qsizetype>(*length_)) return Progress::incomplete;
            auto path = FilePath::fromBytes(buffer_.first(*length_).toStdString());
            if (!path) return Progress::refused;
            paths_.push_back(std::move(*path));
            buffer_.remove(0, *length_);
            // Makes the next round read a new length instead of using this one again.
            length_.reset();
        }
    }

    const std::vector<std::filesystem::path>& paths() const { return paths_; }

    // The most bytes a well-formed message can still need at one time.
    static qsizetype bufferLimit() { return numberSize + SingleInstance::maxPathBytes; }

private:
    std::optional<std::uint32_t> nextNumber() {
        if (buffer_.size() < numberSize) return std::nullopt;
        const auto number = qFromBigEndian<std::uint32_t>(buffer_.constData());
        buffer_.remove(0, numberSize);
        return number;
    }

    QByteArray buffer_;
    std::optional<std::uint32_t> count_;
    std::optional<std::uint32_t> length_;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace

std::filesystem::path SingleInstance::socketFolder(const Environment& environment) {
    // A relative $XDG_RUNTIME_DIR is ignored, as it would depend on the folder each instance was
    // started from.
    if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute())
        return std::filesystem::path(*runtime) / "quorvel";
    return temporaryFolder(environment) / ("quorvel-" + std::to_string(geteuid())) / "quorvel";
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    prepareFolder(folder_);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::listen() {
    const QString path = socketPath(folder_);
    // Without socket options Qt binds in place, so a socket already there is never replaced unseen.
    if (server_.listen(path)) return true;
    // Only an address in use can mean a leftover socket; after other errors nothing is removed.
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
    QLocalSocket probe;
    probe.connectToServer(path);
    // Something answered, so the socket belongs to a live instance and must stay.
    if (probe.waitForConnected(1000)) return false;
    QLocalServer::removeServer(path);  // left by an instance that ended without closing it
    return server_.listen(path);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Also frees the deadline timer, which is the socket's child.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isOwnUser(*socket)) {
            socket->abort();
            continue;
        }
        // Limits what Qt holds for a peer between reads to 4100 bytes: one number and the longest
        // path.
        socket->setReadBufferSize(MessageReader::bufferLimit());
        // Shared with the readyRead handler below, whose copy keeps the reader alive after this
        // function returns.
        auto reader = std::make_shared<MessageReader>();
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        deadline->start(messageLimit);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, deadline] {
            switch (reader->take(socket->readAll())) {
                case MessageReader::Progress::incomplete:
                    return;
                case MessageReader::Progress::refused:
                    socket->abort();
                    return;
                case MessageReader::Progress::complete:
                    deadline->stop();
                    // Bytes sent after a complete message must not run the handler again, or the
                    // same paths would be announced twice.
                    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
                    socket->write(&accepted, 1);
                    socket->disconnectFromServer();
                    emit filesOpened(reader->paths());
                    return;
            }
        });
    }
}

bool SingleInstance::handOver(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths,
                              std::chrono::milliseconds limit) {
    prepareFolder(folder);
    if (paths.size() > maxPaths) return false;
    QByteArray message;
    appendNumber(message, static_cast<std::uint32_t>(paths.size()));
    for (const auto& path : paths) {
        std::error_code error;
        // Made absolute here because the listener may have another current folder. The normalising
        // works on the text alone: "/a/../b" becomes "/b" without looking at links.
        const std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
        if (error) return false;
        const QByteArray bytes(absolute.data(), static_cast<qsizetype>(absolute.size()));
        if (bytes.isEmpty() || static_cast<std::uint32_t>(bytes.size()) > maxPathBytes) return false;
        appendNumber(message, static_cast<std::uint32_t>(bytes.size()));
        message.append(bytes);
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    const int milliseconds = static_cast<int>(limit.count());
    if (!socket.waitForConnected(milliseconds)) return false;
    socket.write(message);
    // write() may only queue the bytes, and no event loop runs here to send them, so the waiting
    // drives the socket.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(milliseconds)) return false;
    // The answer may have come in during the waits above; waiting for new data would then miss it.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(milliseconds)) return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == accepted;
}

}  // namespace quorvel
