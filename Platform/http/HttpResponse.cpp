/*
 * Looks up a reply header by a linear search that ignores case, so callers may write "ETag" or
 * "etag".
 */
#include "Platform/http/HttpResponse.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto sameName = [name](const auto& entry) {
        return std::ranges::equal(entry.first, name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    const auto found = std::ranges::find_if(headers, sameName);
    if (found == headers.end()) return std::nullopt;
    // Returns a copy, which stays valid after the response is gone.
    return found->second;
}

}  // namespace quorvel::platform
