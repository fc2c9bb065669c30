#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/http/HttpRequest.hpp"

namespace quorvel::platform {

// A GET whose successful body is streamed into `destination`.
struct DownloadRequest {
    std::string url{};
    HttpHeaders headers{};
    std::filesystem::path destination{};
    // Bytes of `destination` already present: asks for the rest with a Range header and appends
    // when the server answers 206 (a 200 answer rewrites the file from its start).
    std::optional<std::uint64_t> resumeOffset{};
    bool followRedirects = false;
    // The transfer fails when no byte arrives for this long; none means it may stall forever.
    std::optional<std::chrono::milliseconds> stallTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);

    bool operator==(const DownloadRequest&) const = default;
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
