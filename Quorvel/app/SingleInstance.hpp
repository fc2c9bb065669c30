#pragma once

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Quorvel/app/Environment.hpp"

namespace quorvel {

// Files opened while the application already runs: the running instance listens on a local socket in a
// private folder of this user, and a second instance hands its paths over and exits; one started without
// files hands over none, which asks the running one to come forward. Only peers of our own user are
// heard. A message: the number of paths, then each path as its length and its bytes (a file's name need
// not be UTF-8), every number 32-bit big-endian; the listener answers one byte once it has taken them.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t maxPaths = 1000;
    static constexpr std::uint32_t maxPathBytes = 4096;
    static constexpr std::chrono::milliseconds messageLimit{5000};  // a peer that sends no more is dropped
    static constexpr const char* socketName = "instance";

    // "quorvel" in $XDG_RUNTIME_DIR, else a private "quorvel-<uid>" in the temporary directory.
    static std::filesystem::path socketFolder(const Environment& environment);

    // Makes the folder when missing. Throws FolderError when it (or the runtime folder that holds it)
    // is not a private folder of this user.
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);

    // Starts taking paths, in place of a socket that a crashed instance left. False when another
    // instance is listening already.
    bool listen();

    // Gives `paths` (made absolute from the current folder; none at all is fine) to the instance
    // listening in `folder`; true once it has taken them. Blocks for at most `limit`, so not on the listener's own thread.
    // Throws FolderError like the constructor.
    static bool handOver(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths,
                         std::chrono::milliseconds limit = messageLimit);

signals:
    // Absolute paths from a second instance, in the order it gave them; empty when it gave none.
    void filesOpened(const std::vector<std::filesystem::path>& paths);

private:
    void accept();

    std::filesystem::path folder_;
    QLocalServer server_;
};

}  // namespace quorvel
