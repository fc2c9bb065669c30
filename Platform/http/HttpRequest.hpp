#pragma once

#include <chrono>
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

    bool operator==(const HttpRequest&) const = default;
};

}  // namespace quorvel::platform
