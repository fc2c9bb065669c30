#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A request as the server received it; header names lower-cased.
struct ReceivedRequest {
    std::string method{};
    std::string path{};    // without the query
    std::string target{};  // as sent on the request line, query included
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};

    std::optional<std::string> header(const std::string& name) const;
};

// What the server answers.
struct ServedResponse {
    int status = 200;
    std::string body{};
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    // Waited before the reply starts (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // Announce the whole body's length but send only this many bytes, then close the connection.
    std::optional<std::size_t> closeAfter{};
    // Send the body in pieces of this size with `pieceDelay` between them.
    std::optional<std::size_t> pieceSize{};
    std::chrono::milliseconds pieceDelay{0};
    // Announce this length and send the body over and over until it is reached.
    std::optional<std::uint64_t> announcedLength{};
    // Send the body over and over in chunks, without end, until the client goes away.
    bool endless = false;
};

// An HTTP server on 127.0.0.1 at a free port, running on its own threads for the life of the
// object. Requests go to the handler set for their method and path (HEAD to GET's), else to
// the fallback (404 until one is set). Every request is recorded.
class LoopbackServer {
public:
    using Handler = std::function<ServedResponse(const ReceivedRequest&)>;

    // A certificate and its private key, both PEM files, make the server speak https.
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path privateKey;

        // A new key and a certificate for 127.0.0.1 signed by it, written into `folder` (openssl).
        static Tls selfSigned(const std::filesystem::path& folder);
    };

    LoopbackServer();
    explicit LoopbackServer(const Tls& tls);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;  // "http://127.0.0.1:<port>" (https with Tls)

    void on(const std::string& method, const std::string& path, Handler handler);
    void onAny(Handler handler);

    std::vector<ReceivedRequest> requests() const;
    std::size_t requestCount() const;

    // Waits up to `duration` unless the server stops; true when it stopped.
    bool sleepUnlessStopped(std::chrono::milliseconds duration);

private:
    struct Implementation;

    explicit LoopbackServer(std::unique_ptr<Implementation> implementation);
    ServedResponse handle(const ReceivedRequest& request);

    std::unique_ptr<Implementation> implementation_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    Handler fallback_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace quorvel::testing
