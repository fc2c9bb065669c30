/*
 * Runs HttpClient against a server on the loopback interface and checks both ends: what the caller
 * gets back and what the server received. A test registers handlers by method and path, sends its
 * request, then reads the server's record of requests or their count. Failures are compared by the
 * kind of the HttpError through kindOfFailure. The download tests add a folder, a destination and
 * a payload long enough to be cut, resumed or cancelled part-way. Server and client are made anew
 * for each test, so request counts start at zero.
 */
#include "Platform/http/HttpClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/LoopbackServer.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::ServedResponse;

// Turns a failure into a value to compare. An action that returns normally ends in a logic_error,
// and other exceptions pass through, so neither can be taken for an expected kind.
HttpError::Kind kindOfFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& error) {
        return error.kind();
    }
    throw std::logic_error("no HttpError was thrown");
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void write(const std::filesystem::path& path, const std::string& text) {
    // Opening cuts an existing file to nothing, and the temporary stream closes at the end of the
    // statement, so the text is in the file before a download starts.
    std::ofstream(path, std::ios::binary) << text;
}

class HttpClientTest : public ::testing::Test {
protected:
    LoopbackServer server;
    // Declared after the server and therefore destroyed before it, while the server is still there
    // for the client's connections.
    HttpClient client;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsTheWholeReply) {
    server.on("GET", "/v1/things", [](const ReceivedRequest&) {
        return ServedResponse{200, "hello", "text/plain", {{"X-Answer", "42"}}};
    });
    // The handler is registered under the path alone; the query takes no part in finding it but
    // must reach the server unchanged, as the target below shows.
    const auto response = client.send({.url = server.baseUrl() + "/v1/things?x=1", .headers = {{"x-custom", "a b"}}});

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    // Header names are compared without regard to case: the server sent X-Answer, and both
    // spellings find it.
    EXPECT_EQ(response.header("x-answer"), "42");
    EXPECT_EQ(response.header("X-ANSWER"), "42");
    EXPECT_EQ(response.header("missing"), std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/things?x=1");
    EXPECT_EQ(requests[0].header("x-custom"), "a b");
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

TEST_F(HttpClientTest, PostSendsTheBodyExactly) {
    // 5015 bytes in all: the filler, then 15 bytes with a two-byte UTF-8 letter and an escape
    // written out as six characters, which must not turn into a zero byte.
    const std::string body = std::string(5000, 'x') + "{\"\xC3\xA9\":\"\\u0000\"}";
    server.on("POST", "/m", [](const ReceivedRequest&) { return ServedResponse{201, "{}"}; });
    const auto response = client.send({.method = "POST",
                                       .url = server.baseUrl() + "/m",
                                       .headers = {{"content-type", "application/json"}},
                                       .body = body});

    EXPECT_EQ(response.status, 201);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // An Expect header would ask the server for an interim reply before the body is sent; the body
    // must go without that extra round.
    EXPECT_EQ(request.header("expect"), std::nullopt);
}

TEST_F(HttpClientTest, HeadReadsHeadersOnly) {
    // The handler is registered for GET, yet it answers the HEAD request below as well.
    server.on("GET", "/file", [](const ReceivedRequest&) {
        return ServedResponse{200, "0123456789", "application/octet-stream", {{"etag", "\"abc\""}}};
    });
    const auto response = client.send({.method = "HEAD", .url = server.baseUrl() + "/file"});

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("etag"), "\"abc\"");
    // The length is that of the body a GET would bring. A client that waited for those 10 bytes
    // would hang, because a HEAD reply ends after its headers.
    EXPECT_EQ(response.header("content-length"), "10");
}

TEST_F(HttpClientTest, ErrorStatusesAreReplies) {
    server.on("GET", "/broken", [](const ReceivedRequest&) { return ServedResponse{503, "down", "text/plain"}; });
    const auto response = client.send({.url = server.baseUrl() + "/broken"});
    // A status such as 503 is a complete reply and comes back with its body; HttpError is for
    // exchanges that gave no usable reply.
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "down");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    server.on("GET", "/old", [this](const ReceivedRequest&) {
        return ServedResponse{302, "", "text/plain", {{"Location", server.baseUrl() + "/new"}, {"X-First", "1"}}};
    });
    server.on("GET", "/new", [](const ReceivedRequest&) { return ServedResponse{200, "moved here", "text/plain"}; });

    const auto direct = client.send({.url = server.baseUrl() + "/old"});
    EXPECT_EQ(direct.status, 302);
    // One request so far: without followRedirects the 302 itself is the result, and its target is
    // not fetched.
    EXPECT_EQ(server.requestCount(), 1u);

    const auto followed = client.send({.url = server.baseUrl() + "/old", .followRedirects = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "moved here");
    // Headers of the redirecting reply must not mix with those of the final one.
    EXPECT_EQ(followed.header("x-first"), std::nullopt);
}

TEST_F(HttpClientTest, RejectsUnsafeRequestsWithoutTraffic) {
    // Line breaks, zero bytes and stray spaces would change the shape of the request or cut it
    // short; the other URLs use a different scheme or none. Strings with a zero byte are built
    // with an explicit length (3 and 12), as they would otherwise end at that byte.
    const std::vector<HttpRequest> cases = {
        {.url = server.baseUrl() + "/", .headers = {{"x-api-key", "abc\r\nInjected: yes"}}},
        {.url = server.baseUrl() + "/", .headers = {{"x-api-key", std::string("a\0b", 3)}}},
        {.url = server.baseUrl() + "/", .headers = {{"bad name", "v"}}},
        {.method = "GET /x", .url = server.baseUrl() + "/"},
        {.url = "file:///etc/passwd"},
        {.url = "ftp://127.0.0.1/"},
        {.url = "not a url"},
        {.url = server.baseUrl() + std::string("/\0/elsewhere", 12)},
    };
    for (const auto& request : cases) {
        EXPECT_EQ(kindOfFailure([&] { client.send(request); }), HttpError::Kind::invalidRequest) << request.url;
    }
    // The checks come before the connection: even the cases that name this server's address must
    // not reach it.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, TransferFailuresHaveTheirKinds) {
    server.on("GET", "/slow", [](const ReceivedRequest&) { return ServedResponse{.body = "late", .delay = 5s}; });
    // The connection closes after 10 of the 1000 bytes, so the reply has begun but cannot be
    // completed.
    server.on("GET", "/cut",
              [](const ReceivedRequest&) { return ServedResponse{.body = std::string(1000, 'x'), .closeAfter = 10}; });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kindOfFailure([&] { client.send({.url = server.baseUrl() + "/slow", .timeout = 200ms}); }),
              HttpError::Kind::timedOut);
    // The bound lies between the 200 ms timeout and the server's 5 s delay, so waiting for the
    // late reply would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    EXPECT_EQ(kindOfFailure([&] { client.send({.url = server.baseUrl() + "/cut"}); }), HttpError::Kind::connectionLost);

    // Takes the port of a server that is gone by the end of the block. Nothing listens there then,
    // unless another program takes the port in between.
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(kindOfFailure([&] { client.send({.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/"}); }),
              HttpError::Kind::cannotConnect);
}

TEST_F(HttpClientTest, BodiesPastTheLimitAreRefused) {
    const std::string thousand(1000, 'x');
    // The limit is inclusive: 1000 bytes pass with a limit of 1000, while the 1001 of /over do
    // not.
    server.on("GET", "/exact", [&](const ReceivedRequest&) { return ServedResponse{.body = thousand}; });
    server.on("GET", "/over", [&](const ReceivedRequest&) { return ServedResponse{.body = thousand + "y"}; });
    // Ten bytes are sent but two billion announced, so the refusal has to come from the announced
    // length, not from a count of what arrived.
    server.on("GET", "/huge", [](const ReceivedRequest&) {
        return ServedResponse{.body = "0123456789", .announcedLength = 2'000'000'000};
    });
    // A body without an end has to be stopped by counting the bytes received.
    server.on("GET", "/endless",
              [](const ReceivedRequest&) { return ServedResponse{.body = std::string(4096, 'z'), .endless = true}; });

    EXPECT_EQ(client.send({.url = server.baseUrl() + "/exact", .maxBodyBytes = 1000}).body, thousand);
    // A HEAD reply announces the length of a body it does not send.
    const auto head = client.send({.method = "HEAD", .url = server.baseUrl() + "/over", .maxBodyBytes = 10});
    EXPECT_EQ(head.header("content-length"), "1001");

    const auto started = std::chrono::steady_clock::now();
    // Two of these requests set no limit and so depend on the client's default, which must lie
    // below the two billion bytes /huge announces.
    for (const HttpRequest& request : {
             HttpRequest{.url = server.baseUrl() + "/over", .maxBodyBytes = 1000},
             HttpRequest{.url = server.baseUrl() + "/huge"},
             HttpRequest{.url = server.baseUrl() + "/endless"},
             HttpRequest{.url = server.baseUrl() + "/endless", .maxBodyBytes = 100},
         }) {
        EXPECT_EQ(kindOfFailure([&] { client.send(request); }), HttpError::Kind::tooLarge) << request.url;
    }
    // The refusal must come when the limit is passed; reading on would not end for /endless.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_STREQ(HttpError(HttpError::Kind::tooLarge).what(), "the reply is too large");
}

TEST_F(HttpClientTest, StopRequestCancelsPromptly) {
    server.on("GET", "/slow", [](const ReceivedRequest&) { return ServedResponse{.body = "late", .delay = 10s}; });
    std::stop_source source;
    // Declared after the stop source it refers to, so it is joined before the source is destroyed.
    std::jthread canceller([&source] {
        std::this_thread::sleep_for(150ms);
        source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kindOfFailure([&] { client.send({.url = server.baseUrl() + "/slow"}, source.get_token()); }),
              HttpError::Kind::cancelled);
    // The stop comes after 150 ms and the reply after 10 s; a client that noticed the stop when
    // data arrived would miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    std::stop_source stopped;
    stopped.request_stop();
    // The first request may already be in the count, so the second is measured against this value
    // and not against zero. A token stopped beforehand must keep the request from being sent.
    const auto before = server.requestCount();
    EXPECT_EQ(kindOfFailure([&] { client.send({.url = server.baseUrl() + "/slow"}, stopped.get_token()); }),
              HttpError::Kind::cancelled);
    EXPECT_EQ(server.requestCount(), before);
}

TEST(HttpClientTlsTest, AnUntrustedCertificateIsRefused) {
    testing::TemporaryFolder folder;
    // The certificate is made in the folder, which is declared first so that it outlasts the
    // server.
    LoopbackServer server(LoopbackServer::Tls::selfSigned(folder.path()));
    server.on("GET", "/", [](const ReceivedRequest&) { return ServedResponse{.body = "secret"}; });

    EXPECT_EQ(kindOfFailure([&] { HttpClient().send({.url = server.baseUrl() + "/"}); }),
              HttpError::Kind::secureConnectionFailed);
    // The handshake fails before the request is sent, so neither its path nor its headers reach
    // the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, ErrorTextsNeverCarryTheRequest) {
    const std::string secret = "sk-secret-value";
    try {
        // The same text is in the path and in a header, so one search of the message covers both.
        client.send({.url = "http://127.0.0.1:1/" + secret, .headers = {{"x-api-key", secret}}});
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos);
    }
}

class HttpDownloadTest : public HttpClientTest {
protected:
    testing::TemporaryFolder folder;
    // Built from folder, which must therefore stay declared above it.
    std::filesystem::path destination = folder.path() / "model.bin";
    // 100000 letters running from a to z over and over. Since 1000 is not a multiple of 26, a body
    // put in the wrong place shows: the letter at offset 1000 is 'm', not 'a'.
    std::string payload = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 26);
        return text;
    }();
};

TEST_F(HttpDownloadTest, StreamsTheBodyIntoTheFileWithProgress) {
    server.on("GET", "/model.bin", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .contentType = "application/octet-stream", .pieceSize = 16384};
    });
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    const auto result = client.download({.url = server.baseUrl() + "/model.bin", .destination = destination},
                                        [&](std::uint64_t received, std::optional<std::uint64_t> expected) {
                                            reports.emplace_back(received, expected);
                                        });

    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.resumed);
    EXPECT_EQ(result.fileSize, payload.size());
    // Compared inside EXPECT_TRUE, which keeps 100000 letters out of the message when the test
    // fails.
    EXPECT_TRUE(contents(destination) == payload);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, payload.size());
    // Progress is a running total that must grow with each report; repeated values fail too.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    for (const auto& report : reports) EXPECT_EQ(report.second, payload.size());
    EXPECT_EQ(server.requests().at(0).header("range"), std::nullopt);
}

TEST_F(HttpDownloadTest, ResumesWithARangeAndAppends) {
    // The file holds 1023 bytes, more than the offset claims. What follows byte 1000 must give way
    // to the range received.
    write(destination, payload.substr(0, 1000) + "garbage past the offset");
    server.on("GET", "/model.bin", [this](const ReceivedRequest& request) {
        // Offsets count from zero: with bytes 0 to 999 kept, byte 1000 is the first one missing.
        EXPECT_EQ(request.header("range"), "bytes=1000-");
        return ServedResponse{
            206, payload.substr(1000), "application/octet-stream", {{"Content-Range", "bytes 1000-99999/100000"}}};
    });
    std::optional<std::uint64_t> lastExpected;
    const auto result =
        client.download({.url = server.baseUrl() + "/model.bin", .destination = destination, .resumeOffset = 1000},
                        [&](std::uint64_t, std::optional<std::uint64_t> expected) { lastExpected = expected; });

    EXPECT_EQ(result.status, 206);
    EXPECT_TRUE(result.resumed);
    // The expected size is that of the whole file, 100000, and not the 99000 bytes this reply
    // carries.
    EXPECT_EQ(lastExpected, payload.size());
    EXPECT_TRUE(contents(destination) == payload);
}

TEST_F(HttpDownloadTest, AResumeSendsItsValidatorAndAChangedFileComesWhole) {
    server.on("GET", "/model.bin", [this](const ReceivedRequest& request) {
        // Plays a server whose file is now at version v2: a matching validator gets the missing
        // range, another one the whole file with status 200.
        if (request.header("if-range") != "\"v2\"") return ServedResponse{200, payload, "application/octet-stream"};
        return ServedResponse{
            206, payload.substr(1000), "application/octet-stream", {{"Content-Range", "bytes 1000-99999/100000"}}};
    });
    for (const std::string validator : {"\"v2\"", "\"v1\""}) {
        // The old bytes differ by case, 'a' for the same version and '#' for the outdated one, so
        // the last check can tell which start was kept.
        write(destination, std::string(1000, validator == "\"v2\"" ? 'a' : '#'));
        std::vector<std::string> events;
        const auto result = client.download(
            {.url = server.baseUrl() + "/model.bin",
             .destination = destination,
             .resumeOffset = 1000,
             .ifRange = validator,
             .started = [&](const HttpResponse& head) { events.push_back("started " + std::to_string(head.status)); }},
            [&](std::uint64_t, auto) {
                // Runs of progress calls are recorded once, so the list does not depend on how
                // many pieces the body came in.
                if (events.empty() || events.back() != "progress") events.push_back("progress");
            });
        EXPECT_EQ(server.requests().back().header("if-range"), validator);
        EXPECT_EQ(result.resumed, validator == "\"v2\"");
        // The head is reported once, with the status of this reply, and before the first progress
        // call.
        EXPECT_EQ(events, (std::vector<std::string>{"started " + std::to_string(result.status), "progress"}));
        // Resumed onto the same version, or rewritten whole: never one version's start with another's rest.
        EXPECT_TRUE(contents(destination) ==
                    (result.resumed ? std::string(1000, 'a') : payload.substr(0, 1000)) + payload.substr(1000));
    }
}

TEST_F(HttpDownloadTest, ServerIgnoringTheRangeRewritesTheFile) {
    write(destination, std::string(1000, '#'));
    server.on("GET", "/model.bin", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .contentType = "application/octet-stream"};
    });
    const auto result =
        client.download({.url = server.baseUrl() + "/model.bin", .destination = destination, .resumeOffset = 1000});
    // Status 200 means the body starts at byte zero, whatever range was asked for. Appending it
    // would leave the 1000 old bytes in front and a file of 101000.
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.resumed);
    EXPECT_TRUE(contents(destination) == payload);
}

TEST_F(HttpDownloadTest, AnOffsetBeyondTheFileFetchesEverything) {
    // Three bytes cannot be resumed at 500, as a gap would remain between them. The offset is
    // dropped and the request goes out without a range.
    write(destination, "abc");
    server.on("GET", "/model.bin", [this](const ReceivedRequest& request) {
        EXPECT_EQ(request.header("range"), std::nullopt);
        return ServedResponse{.body = payload, .contentType = "application/octet-stream"};
    });
    client.download({.url = server.baseUrl() + "/model.bin", .destination = destination, .resumeOffset = 500});
    EXPECT_TRUE(contents(destination) == payload);
}

TEST_F(HttpDownloadTest, ARangeFromElsewhereIsRefused) {
    write(destination, payload.substr(0, 1000));
    server.on("GET", "/model.bin", [this](const ReceivedRequest&) {
        // The reply is partial but starts at 0 instead of 1000; appending it would store the first
        // 1000 bytes twice.
        return ServedResponse{206, payload, "application/octet-stream", {{"Content-Range", "bytes 0-99999/100000"}}};
    });
    EXPECT_EQ(
        kindOfFailure([&] {
            client.download({.url = server.baseUrl() + "/model.bin", .destination = destination, .resumeOffset = 1000});
        }),
        HttpError::Kind::failed);
    // The refusal comes before anything is written, so the kept part can still be resumed.
    EXPECT_TRUE(contents(destination) == payload.substr(0, 1000));
}

TEST_F(HttpDownloadTest, ErrorRepliesLeaveTheFileAlone) {
    write(destination, "keep me");
    server.on("GET", "/model.bin", [](const ReceivedRequest&) {
        return ServedResponse{404, R"({"error":"Entry not found"})"};
    });
    const auto result = client.download({.url = server.baseUrl() + "/model.bin", .destination = destination});
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.errorBody, R"({"error":"Entry not found"})");
    // The status must be known before the destination is opened for rewriting; otherwise a 404
    // would empty the file. The error text goes to errorBody instead.
    EXPECT_EQ(contents(destination), "keep me");
}

TEST_F(HttpDownloadTest, FollowsRedirectsWhenAsked) {
    server.on("GET", "/resolve", [this](const ReceivedRequest&) {
        return ServedResponse{302, "", "text/plain", {{"Location", server.baseUrl() + "/cdn/blob"}}};
    });
    server.on("GET", "/cdn/blob", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .contentType = "application/octet-stream"};
    });
    const auto result =
        client.download({.url = server.baseUrl() + "/resolve", .destination = destination, .followRedirects = true});
    // The status is that of the redirect's target, not the 302 on the way.
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(contents(destination) == payload);
}

TEST_F(HttpDownloadTest, AnEmptyBodyMakesAnEmptyFile) {
    // An empty body brings no data to write, so emptying the old file cannot wait for the first
    // piece.
    write(destination, "old");
    server.on("GET", "/empty", [](const ReceivedRequest&) { return ServedResponse{.body = ""}; });
    const auto result = client.download({.url = server.baseUrl() + "/empty", .destination = destination});
    EXPECT_EQ(result.fileSize, 0u);
    EXPECT_TRUE(std::filesystem::exists(destination));
}

TEST_F(HttpDownloadTest, InterruptionsKeepWhatArrived) {
    server.on("GET", "/cut", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .contentType = "application/octet-stream", .closeAfter = 40000};
    });
    // Sends 1000 bytes every 100 ms, which leaves time for a stop to take effect between two
    // pieces.
    server.on("GET", "/trickle", [this](const ReceivedRequest&) {
        return ServedResponse{
            .body = payload, .contentType = "application/octet-stream", .pieceSize = 1000, .pieceDelay = 100ms};
    });

    EXPECT_EQ(kindOfFailure([&] { client.download({.url = server.baseUrl() + "/cut", .destination = destination}); }),
              HttpError::Kind::connectionLost);
    // What arrived before the break stays on disk, so a later call could go on with a resumeOffset
    // of 40000.
    EXPECT_TRUE(contents(destination) == payload.substr(0, 40000));

    std::stop_source source;
    EXPECT_EQ(kindOfFailure([&] {
                  client.download(
                      {.url = server.baseUrl() + "/trickle", .destination = destination},
                      [&](std::uint64_t received, auto) {
                          // Reached with the third piece. The stop has to take effect before the
                          // fourth, about 100 ms later, for the file to end at exactly 3000 bytes.
                          if (received >= 3000) source.request_stop();
                      },
                      source.get_token());
              }),
              HttpError::Kind::cancelled);
    EXPECT_TRUE(contents(destination) == payload.substr(0, 3000));
}

TEST_F(HttpDownloadTest, AFailingProgressHandlerEndsTheDownload) {
    server.on("GET", "/model.bin", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .contentType = "application/octet-stream", .pieceSize = 1000};
    });
    // What the handler throws ends the transfer and comes out of download to the caller.
    EXPECT_THROW(client.download({.url = server.baseUrl() + "/model.bin", .destination = destination},
                                 [](std::uint64_t, auto) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
}

TEST_F(HttpDownloadTest, AnUnwritableDestinationFails) {
    server.on("GET", "/model.bin", [this](const ReceivedRequest&) { return ServedResponse{.body = payload}; });
    EXPECT_EQ(kindOfFailure([&] {
                  // The folder "no" does not exist and is not created; the failure has a kind of
                  // its own, apart from those of the network.
                  client.download({.url = server.baseUrl() + "/model.bin", .destination = folder.path() / "no" / "x"});
              }),
              HttpError::Kind::fileFailed);
}

TEST_F(HttpDownloadTest, AStalledTransferTimesOut) {
    // The pause between pieces is five times the stall limit set below, so the client has to give
    // up during the silence.
    server.on("GET", "/stall", [this](const ReceivedRequest&) {
        return ServedResponse{.body = payload, .pieceSize = 1000, .pieceDelay = 5s};
    });
    EXPECT_EQ(kindOfFailure([&] {
                  client.download({.url = server.baseUrl() + "/stall", .destination = destination, .stallTimeout = 1s});
              }),
              HttpError::Kind::timedOut);
}

}  // namespace
}  // namespace quorvel::platform
