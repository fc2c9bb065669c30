#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/http/HttpRequest.hpp"
#include "Platform/http/HttpResponse.hpp"

namespace quorvel::platform {

// A GET whose successful body is streamed into `destination`.
struct DownloadRequest {
    std::string url{};
    HttpHeaders headers{};
    std::filesystem::path destination{};
    // Bytes of `destination` already present: asks for the rest with a Range header and appends
    // when the server answers 206 (a 200 answer rewrites the file from its start).
    std::optional<std::uint64_t> resumeOffset{};
    // Sent as If-Range with a resume: a server whose file no longer has this validator sends it
    // whole (200), so the bytes already there are never joined to another version's rest.
    std::optional<std::string> ifRange{};
    bool followRedirects = false;
    // The transfer fails when no byte arrives for this long; none means it may stall forever.
    std::optional<std::chrono::milliseconds> stallTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    // Called once the final reply's headers are in, before any of its body is written; an
    // exception it throws ends the download and is rethrown.
    std::function<void(const HttpResponse& head)> started{};
};

struct DownloadResult {
    long status = 0;
    HttpHeaders headers{};
    // For a status outside 200–299 the reply body (the file is left untouched), else empty.
    std::string errorBody{};
    bool resumed = false;        // the server sent only the rest (206)
    std::uint64_t fileSize = 0;  // bytes in `destination` afterwards

    bool operator==(const DownloadResult&) const = default;
};

}  // namespace quorvel::platform
