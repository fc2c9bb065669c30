#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The parts of an absolute URL that decide where a request goes, as curl will read them.
struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address keeps its brackets

    // Absent when the text is not an absolute URL with a host.
    static std::optional<Url> parse(std::string_view text);

    // localhost, 127.0.0.0/8 or ::1: traffic that never leaves the computer.
    bool isLoopback() const;

    bool operator==(const Url&) const = default;
};

// The bytes of `text` with everything but the unreserved characters (letters and digits of ASCII,
// "-._~") percent-encoded, so a name stays one path component; '/' is kept when `keepSlashes`.
std::string percentEncoded(std::string_view text, bool keepSlashes = false);

}  // namespace quorvel::platform
