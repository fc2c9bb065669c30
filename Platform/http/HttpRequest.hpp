#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request whose whole reply is read into memory.
struct HttpRequest {
    std::string method = "GET";  // "HEAD" reads the headers only
    std::string url{};
    HttpHeaders headers{};
    std::string body{};
    // Limit for the whole exchange; none means no limit.
    std::optional<std::chrono::milliseconds> timeout{};
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    bool followRedirects = false;
    // A reply body longer than this fails with HttpError::Kind::tooLarge: an announced length at
    // once, an unannounced one when the limit is passed. A HEAD reply's length is no body.
    std::uint64_t maxBodyBytes = 8 << 20;

    bool operator==(const HttpRequest&) const = default;
};

}  // namespace quorvel::platform
