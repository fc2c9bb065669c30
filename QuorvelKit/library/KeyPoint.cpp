/*
 * Converts key points to and from JSON and hashes them by text and timestamp.
 */
#include "QuorvelKit/library/KeyPoint.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const KeyPoint& keyPoint) {
    // Each inner pair starts with a string, so nlohmann builds an object here and not an array of
    // arrays.
    json = {{"text", keyPoint.text}, {"timestamp", keyPoint.timestamp}};
}

void from_json(const nlohmann::json& json, KeyPoint& keyPoint) {
    using namespace json_fields;
    keyPoint = KeyPoint{field<std::string>(json, "text"), field<double>(json, "timestamp")};
}

}  // namespace quorvel

std::size_t std::hash<quorvel::KeyPoint>::operator()(const quorvel::KeyPoint& keyPoint) const noexcept {
    return quorvel::hashFields(keyPoint.text, keyPoint.timestamp);
}
