#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "Platform/http/DownloadRequest.hpp"
#include "Platform/http/HttpError.hpp"
#include "Platform/http/HttpRequest.hpp"
#include "Platform/http/HttpResponse.hpp"

namespace quorvel::platform {

// Bytes of the file so far (a resumed download counts the part already there) and the
// expected final size when the server announced one.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)>;

// Blocking HTTP over libcurl, one connection per request; safe to use from several threads at
// once. TLS peers are always verified, only http and https are spoken, nothing is ever logged.
// Every failure to get a reply throws HttpError; an HTTP error status is a normal reply.
// A stop request on `stop` ends the transfer promptly with HttpError::Kind::cancelled.
class HttpClient {
public:
    // Peers are checked against the system's certificate authorities…
    HttpClient();
    // …or against those of the PEM bundle `certificateAuthorities` alone.
    explicit HttpClient(std::filesystem::path certificateAuthorities);

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;

    // `progress` is called on the calling thread after each chunk written; an exception it throws
    // ends the download and is rethrown. A file write failure throws HttpError::Kind::fileFailed.
    DownloadResult download(const DownloadRequest& request, const DownloadProgress& progress = {},
                            std::stop_token stop = {}) const;

private:
    std::optional<std::filesystem::path> certificateAuthorities_;
};

}  // namespace quorvel::platform
