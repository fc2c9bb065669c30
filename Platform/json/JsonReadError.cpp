/*
 * Builds the exception for refused JSON text: the reason selects the phrase for what(), and the
 * byte position is only stored, not put into the phrase.
 */
#include "Platform/json/JsonReadError.hpp"

#include <string>

#include "Platform/json/BoundedJson.hpp"

namespace quorvel::platform {

namespace {

std::string describe(JsonReadError::Reason reason) {
    switch (reason) {
        case JsonReadError::Reason::malformed:
            return "it is not JSON";
        case JsonReadError::Reason::numberOutOfRange:
            return "a number in it is out of range";
        case JsonReadError::Reason::tooDeep:
            // This phrase holds a number, so it is put together below from maximumDepth and
            // follows the limit when that changes.
            break;
    }
    return "it is nested more than " + std::to_string(BoundedJson::maximumDepth) + " levels deep";
}

}  // namespace

JsonReadError::JsonReadError(Reason reason, std::size_t byte)
    : std::runtime_error(describe(reason)), reason_(reason), byte_(byte) {}

}  // namespace quorvel::platform
