#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "QuorvelKit/claude/LLMError.hpp"

namespace quorvel {

// Reads a generator's reply bytes with `read`; any JSON failure (not JSON, a missing member, a
// member of another type) becomes `decoding` with the decoder's own description.
template <class Read>
auto decodeReply(std::string_view bytes, Read read) {
    try {
        return read(nlohmann::json::parse(bytes));
    } catch (const nlohmann::json::exception& error) {
        throw LLMError::decoding(error.what());
    }
}

}  // namespace quorvel
