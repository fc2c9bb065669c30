#include "Platform/json/BoundedJson.hpp"

#include "Platform/json/JsonReadError.hpp"

namespace quorvel::platform::BoundedJson {

namespace {

struct TooDeep {};

// The parser tells the depth of each array or object it opens, 0 for the outermost.
bool refuseTooDeep(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= maximumDepth) throw TooDeep{};
    return true;
}

template <class Input>
nlohmann::json parseBounded(Input&& input) {
    try {
        return nlohmann::json::parse(std::forward<Input>(input), refuseTooDeep);
    } catch (const TooDeep&) {
        throw JsonReadError(JsonReadError::Reason::tooDeep, 0);
    } catch (const nlohmann::json::parse_error& error) {
        throw JsonReadError(JsonReadError::Reason::malformed, error.byte);
    } catch (const nlohmann::json::out_of_range&) {  // the parser's only one: a number that overflows a double
        throw JsonReadError(JsonReadError::Reason::numberOutOfRange, 0);
    }
}

}  // namespace

nlohmann::json parse(std::string_view text) { return parseBounded(text); }

nlohmann::json parse(std::istream& stream) { return parseBounded(stream); }

}  // namespace quorvel::platform::BoundedJson
