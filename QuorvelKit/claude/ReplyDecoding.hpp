#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/json/BoundedJson.hpp"
#include "Platform/json/JsonReadError.hpp"
#include "QuorvelKit/claude/LLMError.hpp"

namespace quorvel {

// The detail of a reply the JSON reader refused: for one that does not parse, where it broke, never
// the parser's own message, which quotes what it read last (and so anything the reply holds, the
// key included).
std::string refusedDetail(std::size_t replyBytes, const platform::JsonReadError& error);

// The detail of a reply of another shape; our readers' messages name members and types only.
std::string shapeDetail(const nlohmann::json::exception& error);

// Reads a generator's reply bytes with `read`; any JSON failure (not JSON, a number out of range,
// nested too deeply, a missing member, a member of another type) becomes `decoding` with what was
// wrong and where.
template <class Read>
auto decodeReply(std::string_view bytes, Read read) {
    nlohmann::json json;
    try {
        json = platform::BoundedJson::parse(bytes);
    } catch (const platform::JsonReadError& error) {
        throw LLMError::decoding(refusedDetail(bytes.size(), error));
    }
    try {
        return read(json);
    } catch (const nlohmann::json::exception& error) {
        throw LLMError::decoding(shapeDetail(error));
    }
}

}  // namespace quorvel
