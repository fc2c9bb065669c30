/*
 * Converts an answer's claim to and from JSON, its citations included, and hashes it over all four
 * fields that its equality compares.
 */
#include "QuorvelKit/search/AnswerClaim.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const AnswerClaim& claim) {
    using namespace json_fields;
    json = {{"id", claim.id}, {"text", claim.text}, {"citations", claim.citations}};
    putOptional(json, "speakerName", claim.speakerName);
}

void from_json(const nlohmann::json& json, AnswerClaim& claim) {
    using namespace json_fields;
    // The initializers go by position and must follow the order of the members; `speakerName`
    // comes before `citations`, though it is written last.
    claim = AnswerClaim{
        field<Uuid>(json, "id"),
        field<std::string>(json, "text"),
        optionalField<std::string>(json, "speakerName"),
        field<std::vector<Citation>>(json, "citations"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::AnswerClaim>::operator()(const quorvel::AnswerClaim& claim) const noexcept {
    return quorvel::hashFields(claim.id, claim.text, claim.speakerName, claim.citations);
}
