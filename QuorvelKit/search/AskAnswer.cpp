/*
 * Converts a whole answer to and from JSON, with the claims nested inside, and hashes it over the
 * six fields that its equality compares.
 */
#include "QuorvelKit/search/AskAnswer.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const AskAnswer& answer) {
    using namespace json_fields;
    json = {{"id", answer.id},
            {"question", answer.question},
            {"claims", answer.claims},
            {"origin", answer.origin},
            {"createdAt", answer.createdAt}};
    putOptional(json, "note", answer.note);
}

void from_json(const nlohmann::json& json, AskAnswer& answer) {
    using namespace json_fields;
    // Positional, in the order of the members: `note` stands between `origin` and `createdAt`. The
    // old value is replaced once all the fields are read.
    answer = AskAnswer{
        field<Uuid>(json, "id"),
        field<std::string>(json, "question"),
        field<std::vector<AnswerClaim>>(json, "claims"),
        field<InsightsOrigin>(json, "origin"),
        optionalField<std::string>(json, "note"),
        field<Date>(json, "createdAt"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::AskAnswer>::operator()(const quorvel::AskAnswer& answer) const noexcept {
    return quorvel::hashFields(answer.id, answer.question, answer.claims, answer.origin, answer.note, answer.createdAt);
}
