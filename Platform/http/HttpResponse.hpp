#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/http/HttpRequest.hpp"

namespace quorvel::platform {

// A reply as received; header names are lower-cased, in the order the server sent them
// (only the final response's headers when redirects were followed).
struct HttpResponse {
    long status = 0;
    HttpHeaders headers{};
    std::string body{};

    // The first value of the header `name` (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const HttpResponse&) const = default;
};

}  // namespace quorvel::platform
