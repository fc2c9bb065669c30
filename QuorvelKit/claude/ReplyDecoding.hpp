#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "QuorvelKit/claude/LLMError.hpp"

namespace quorvel {

// The detail of a reply that does not parse: where it broke, never the parser's own message,
// which quotes what it read last (and so anything the reply holds, the key included).
std::string notJsonDetail(std::size_t replyBytes, std::size_t errorByte);

// The detail of a reply of another shape; our readers' messages name members and types only.
std::string shapeDetail(const nlohmann::json::exception& error);

// Reads a generator's reply bytes with `read`; any JSON failure (not JSON, a missing member, a
// member of another type) becomes `decoding` with what was wrong and where.
template <class Read>
auto decodeReply(std::string_view bytes, Read read) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        throw LLMError::decoding(notJsonDetail(bytes.size(), error.byte));
    }
    try {
        return read(json);
    } catch (const nlohmann::json::exception& error) {
        throw LLMError::decoding(shapeDetail(error));
    }
}

}  // namespace quorvel
