/*
 * Splits a URL with curl's own parser, so that checks made on the scheme and host agree with where
 * a request will go, and encodes text for use in a URL. isLoopback compares `host` as parse leaves
 * it, in lower case and with IPv6 brackets.
 */
#include "Platform/http/Url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace quorvel::platform {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    // curl allocates the text; it is owned from the next line on and copied before it is freed.
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    const std::unique_ptr<char, TextDeleter> owned(raw);
    std::string text(raw);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string terminated(text);
    // The C string handed to curl would end at the first NUL, so the host checked could differ
    // from the text given.
    if (terminated.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    // Some schemes, such as file, can come without a host.
    if (!scheme || !host || host->empty()) return std::nullopt;
    return Url{std::move(*scheme), std::move(*host)};
}

bool Url::isLoopback() const {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        in6_addr v6{};
        // Compares the binary address, so a longer spelling such as [0:0:0:0:0:0:0:1] matches too.
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
    return false;
}

std::string percentEncoded(std::string_view text, bool keepSlashes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (keepSlashes && c == '/')) {
            result += c;
        } else {
            result += '%';
            // The high four bits come first: a space, 0x20, becomes "%20". The byte is unsigned,
            // so the index stays within 0 to 15.
            result += hex[byte >> 4];
            result += hex[byte & 0xf];
        }
    }
    return result;
}

}  // namespace quorvel::platform
