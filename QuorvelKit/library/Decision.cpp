/*
 * Converts decisions to and from JSON and hashes them over the same five fields that equality
 * compares.
 */
#include "QuorvelKit/library/Decision.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const Decision& decision) {
    json = {{"id", decision.id},
            {"meetingID", decision.meetingID},
            {"text", decision.text},
            {"timestamp", decision.timestamp},
            {"origin", decision.origin}};
}

void from_json(const nlohmann::json& json, Decision& decision) {
    using namespace json_fields;
    // The values follow the struct's declaration order. field() throws on a missing or mistyped
    // member before the assignment runs, so a failed read leaves the decision as it was.
    decision = Decision{field<Uuid>(json, "id"), field<Uuid>(json, "meetingID"), field<std::string>(json, "text"),
                        field<double>(json, "timestamp"), field<InsightsOrigin>(json, "origin")};
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Decision>::operator()(const quorvel::Decision& decision) const noexcept {
    return quorvel::hashFields(decision.id, decision.meetingID, decision.text, decision.timestamp, decision.origin);
}
