/*
 * Wraps an httplib server whose single route passes every request through `handle` and turns the
 * resulting ServedResponse into a plain, delayed, cut, paced or endless reply. Construction sets
 * the routes, binds a port, then listens on a thread of its own; destruction wakes sleeping
 * replies before it stops and joins. Replies run on httplib's worker threads, so `mutex_` guards
 * the handlers, the record and the stop flag. It is not held while a handler runs.
 */
#include "support/LoopbackServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

namespace {

std::string lowercased(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char may hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ReceivedRequest received(const httplib::Request& request) {
    ReceivedRequest result{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        // httplib adds these itself; they were not on the wire.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        result.headers.emplace_back(lowercased(name), value);
    }
    return result;
}

}  // namespace

// The name may be in any case. Of repeated headers the first counts.
std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    const auto wanted = lowercased(name);
    const auto found = std::ranges::find_if(headers, [&](const auto& entry) { return entry.first == wanted; });
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

// Keeps httplib out of the header. The pointer is to the base class so that it can hold a plain or
// a TLS server.
struct LoopbackServer::Implementation {
    std::unique_ptr<httplib::Server> server;
    std::string scheme;
    std::thread thread;
};

LoopbackServer::Tls LoopbackServer::Tls::selfSigned(const std::filesystem::path& folder) {
    Tls tls{folder / "certificate.pem", folder / "key.pem"};
    // Needs the openssl program on the path. The address goes into subjectAltName because clients
    // check an IP address there, and -nodes leaves the key without a passphrase, so the server can
    // load it unattended.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-keyout '" + tls.privateKey.string() + "' -out '" + tls.certificate.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    return tls;
}

LoopbackServer::LoopbackServer()
    : LoopbackServer(
          std::make_unique<Implementation>(Implementation{std::make_unique<httplib::Server>(), "http", {}})) {}

LoopbackServer::LoopbackServer(const Tls& tls)
    : LoopbackServer(std::make_unique<Implementation>(Implementation{
          std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.privateKey.c_str()), "https", {}})) {}

LoopbackServer::LoopbackServer(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {
    auto& server = *implementation_->server;
    // For the TLS server this is where an unusable certificate or key shows.
    if (!server.is_valid()) throw std::runtime_error("the loopback server could not be set up");
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
        const ServedResponse served = handle(received(request));
        // httplib would cut the body to a requested range by itself; handlers answer ranges (or
        // ignore them) on their own. The request object is the server's own, not a constant.
        const_cast<httplib::Request&>(request).ranges.clear();
        // The request is already recorded and its handler has run, so a test can see it while the
        // client still waits.
        if (served.delay.count() > 0) sleepUnlessStopped(served.delay);
        response.status = served.status;
        for (const auto& [name, value] : served.headers) response.set_header(name, value);
        // Shared because the content providers below are called after this function has returned
        // and `served` is gone.
        const auto body = std::make_shared<std::string>(served.body);
        if (served.endless) {
            // A wait of zero only asks whether the server is stopping; returning false then ends
            // the stream, which would otherwise hold up the destructor.
            response.set_chunked_content_provider(
                served.contentType, [this, body](std::size_t, httplib::DataSink& sink) {
                    return !sleepUnlessStopped(std::chrono::milliseconds(0)) && sink.write(body->data(), body->size());
                });
            return;
        }
        if (served.announcedLength) {
            response.set_content_provider(
                *served.announcedLength, served.contentType,
                [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Maps the position in the announced length to one in the body, which must not
                    // be empty. With "abc" announced as 8 bytes, the writes start at offsets 0, 3
                    // and 6 and send 3, 3 and 2 bytes.
                    const std::size_t start = offset % body->size();
                    return !sleepUnlessStopped(std::chrono::milliseconds(0)) &&
                           sink.write(body->data() + start, std::min(length, body->size() - start));
                });
            return;
        }
        if (!served.closeAfter && !served.pieceSize) {
            response.set_content(served.body, served.contentType);
            return;
        }
        // With a 100-byte body, a `closeAfter` of 10 and pieces of 4, the provider sends 4, 4 and
        // 2 bytes and fails at offset 10, while the client was promised 100. Without `closeAfter`
        // the limit is the whole body, and httplib stops asking once it is sent.
        const std::size_t limit = std::min(served.closeAfter.value_or(body->size()), body->size());
        // At least one byte, since a piece of zero would never advance the offset.
        const std::size_t piece = std::max<std::size_t>(1, served.pieceSize.value_or(body->size()));
        response.set_content_provider(body->size(), served.contentType,
                                      [this, body, limit, piece, pause = served.pieceDelay](
                                          std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= limit) return false;  // closes the connection mid-body
                                          const std::size_t count = std::min(piece, limit - offset);
                                          if (!sink.write(body->data() + offset, count)) return false;
                                          if (pause.count() > 0 && sleepUnlessStopped(pause)) return false;
                                          return true;
                                      });
    };
    // httplib sends HEAD requests to the GET routes, so HEAD needs none of its own.
    const std::string everything = ".*";
    server.Get(everything, route);
    server.Post(everything, route);
    server.Put(everything, route);
    server.Patch(everything, route);
    server.Delete(everything, route);
    server.Options(everything, route);

    // Bound before the thread starts, so the port is known and a failure is thrown to whoever
    // constructs the server.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback server could not bind a port");
    // The reference stays valid because the destructor joins this thread before the server is
    // freed. The wait below means that a constructed object already takes requests.
    implementation_->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    {
        // Set under the lock so that a sleeper cannot miss the wake-up between testing the flag
        // and starting to wait. The lock is released before the join, as replies still in progress
        // need it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    implementation_->server->stop();
    implementation_->thread.join();
}

std::string LoopbackServer::baseUrl() const {
    return implementation_->scheme + "://127.0.0.1:" + std::to_string(port_);
}

// The path is matched exactly, without its query, and a later handler replaces the earlier one.
// One set for "HEAD" is never looked up; set it for "GET".
void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

void LoopbackServer::onAny(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// The wait releases the mutex, so a sleeping reply does not hold up other requests. Handlers may
// call this too.
bool LoopbackServer::sleepUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

ServedResponse LoopbackServer::handle(const ReceivedRequest& request) {
    // Copied under the lock and called outside it: a slow handler does not block others, and it
    // may itself call `on` or `requests`. Handlers can run at the same time, so they must guard
    // state they share.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // A HEAD request is answered like a GET whose body is left out.
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        const auto found = handlers_.find({method, request.path});
        handler = found != handlers_.end() ? found->second : fallback_;
    }
    if (!handler) return ServedResponse{404, R"({"error":{"message":"no handler"}})"};
    return handler(request);
}

}  // namespace quorvel::testing
