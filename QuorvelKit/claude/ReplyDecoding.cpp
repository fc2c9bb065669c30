#include "QuorvelKit/claude/ReplyDecoding.hpp"

#include "QuorvelKit/library/JsonFields.hpp"

// Paths in nlohmann's messages would quote the reply's own member names.
static_assert(!JSON_DIAGNOSTICS);

namespace quorvel {

namespace {

std::string notJsonDetail(std::size_t replyBytes, std::size_t errorByte) {
    if (replyBytes == 0) return "not JSON: the reply is empty";
    // The parser counts from 1 and points one past the end when the text stops too soon.
    if (errorByte > replyBytes) return "not JSON: it breaks off after byte " + std::to_string(replyBytes);
    return "not JSON: unexpected text at byte " + std::to_string(errorByte);
}

}  // namespace

std::string refusedDetail(std::size_t replyBytes, const platform::JsonReadError& error) {
    if (error.reason() == platform::JsonReadError::Reason::malformed) return notJsonDetail(replyBytes, error.byte());
    return error.what();
}

std::string shapeDetail(const nlohmann::json::exception& error) {
    if (error.id == 302 || error.id == 403) return std::string(json_fields::detail::message(error));
    return "not of the expected shape";
}

}  // namespace quorvel
